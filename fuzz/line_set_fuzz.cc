// The line set (LineSet) against a std::set of the lines added: what it
// holds, its size, which views it takes as lines of its text, and the answers
// of HasLine and HasLines for lines, near misses and any other bytes. Poor
// hashes make lines share groups and tags, so probing and the byte-for-byte
// check behind a matching tag are exercised too.
//
// Input: byte 0 picks the hash (XXH3 or one of three poor ones) and whether
// lines go in one by one or in batches; byte 1 seeds the choice of lines to
// add and of the byte ranges to ask for; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/line_set.h"
#include "core/text.h"
#include "fuzz/check.h"
#include "fuzz/text_model.h"

namespace {

using quarnel::LineSet;
using quarnel_fuzz::ExactCopy;
using quarnel_fuzz::Piece;

constexpr LineSet::HashFn kHashes[] = {
    nullptr,  // XXH3
    [](const void*, size_t) -> uint64_t { return ~0ull; },
    [](const void* p, size_t size) -> uint64_t {
      return size == 0 ? 0 : *static_cast<const unsigned char*>(p) * 0x9E3779B97F4A7C15ull;
    },
    [](const void*, size_t size) -> uint64_t { return (size % 3) * 0x9E3779B97F4A7C15ull; },
};

// A small fixed generator: the same input always makes the same choices.
class Choices {
 public:
  explicit Choices(uint8_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33);
  }

 private:
  uint64_t state_;
};

class Checker {
 public:
  Checker(std::string_view text, LineSet::HashFn hash, bool batch, uint8_t seed)
      : text_(text), set_(hash), batch_(batch), choices_(seed) {
    for (const Piece& p : quarnel_fuzz::ModelLines(text, quarnel::kCrLf)) {
      lines_.push_back(text.substr(p.offset, p.size));
      line_places_.insert({p.offset, p.size});
    }
  }

  void Run() {
    FUZZ_CHECK(set_.CreateLineSet(text_));
    CheckAnswers();  // empty still

    std::vector<std::string_view> chosen;
    for (std::string_view line : lines_) {
      if (choices_.Next() % 4 != 0) chosen.push_back(line);
    }
    Add(chosen, true);
    Add(chosen, true);  // a second time changes nothing
    Add(NearMisses(), false);
    CheckAnswers();

    // Bad views among good ones: the good ones still go in.
    std::vector<std::string_view> mixed = NearMisses();
    mixed.insert(mixed.end(), lines_.begin(), lines_.end());
    Add(mixed, false);
    CheckAnswers();

    set_.ReleaseLineSet();
    FUZZ_CHECK(set_.size() == 0);
    for (std::string_view line : lines_) FUZZ_CHECK(!set_.HasLine(line));
    FUZZ_CHECK(!set_.AddLine(lines_.front()));
  }

 private:
  // Whether view is one of the text's lines: there, not just the same bytes.
  bool IsLine(std::string_view view) const {
    if (text_.empty()) return view.empty();
    const size_t at = quarnel_fuzz::OffsetIn(text_, view);
    return at != std::string_view::npos && line_places_.count({at, view.size()}) != 0;
  }

  // Adds views, one by one or in one batch, checking which ones are taken.
  void Add(const std::vector<std::string_view>& views, bool all_lines) {
    bool all = true;
    for (std::string_view v : views) {
      const bool is_line = IsLine(v);
      all = all && is_line;
      if (!batch_) FUZZ_CHECK(set_.AddLine(v) == is_line);
      if (is_line) model_.emplace(v);
    }
    if (batch_) FUZZ_CHECK(set_.AddLines(views.data(), views.size()) == all);
    if (all_lines) FUZZ_CHECK(all);
    FUZZ_CHECK(set_.size() == model_.size());
  }

  // Views that are not lines of the text, as a rule: a byte short at either
  // end, a byte longer, a line and its break (at the text's end these two
  // are clipped back to the line itself), and a line's bytes held elsewhere.
  std::vector<std::string_view> NearMisses() {
    std::vector<std::string_view> views;
    for (size_t i = 0; i < lines_.size() && i < 64; ++i) {
      const std::string_view line = lines_[i];
      const size_t at = line.data() - text_.data();
      if (!line.empty()) {
        views.push_back(line.substr(1));
        views.push_back(line.substr(0, line.size() - 1));
      }
      views.push_back(text_.substr(at, line.size() + 1));
      views.push_back(text_.substr(at, line.size() + 2));
      copies_.emplace_back(line);
      views.push_back(copies_.back().view());
    }
    return views;
  }

  // Asks for every line, near misses of them and stretches of the text at
  // random, one at a time and in one batch; the set must agree with the
  // model on each.
  void CheckAnswers() {
    std::vector<std::string> asked;
    for (size_t i = 0; i < lines_.size() && i < 256; ++i) {
      const std::string line(lines_[i]);
      asked.push_back(line);
      asked.push_back(line + "\r\n");
      asked.push_back(line + "\r");
      asked.push_back("\n" + line);
      if (!line.empty()) {
        asked.push_back(line.substr(1));
        asked.push_back(line.substr(0, line.size() - 1));
      }
    }
    for (int k = 0; k < 64 && !text_.empty(); ++k) {
      const size_t from = choices_.Next() % text_.size();
      asked.emplace_back(text_.substr(from, choices_.Next() % 24));
    }
    // Exact copies, so that reading past a line's end is caught.
    std::vector<ExactCopy> held;
    std::vector<std::string_view> views;
    held.reserve(asked.size());
    for (const std::string& a : asked) {
      held.emplace_back(a);
      views.push_back(held.back().view());
    }
    // Exactly as many answers as asked: a write past them is caught.
    const std::unique_ptr<bool[]> found(new bool[views.size()]);
    set_.HasLines(views.data(), views.size(), found.get());
    for (size_t i = 0; i < views.size(); ++i) {
      const bool want = model_.count(std::string(views[i])) != 0;
      FUZZ_CHECK(set_.HasLine(views[i]) == want);
      FUZZ_CHECK(found[i] == want);
    }
  }

  const std::string_view text_;
  LineSet set_;
  const bool batch_;
  Choices choices_;
  std::vector<std::string_view> lines_;
  std::set<std::pair<size_t, size_t>> line_places_;
  std::set<std::string> model_;
  std::vector<ExactCopy> copies_;  // their bytes stay put as it grows: views into them are kept
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quarnel_fuzz::InputReader in(data, size);
  const uint8_t how = in.Byte();
  const uint8_t seed = in.Byte();
  Checker(in.Rest(), kHashes[how % 4], (how & 4) != 0, seed).Run();
  return 0;
}
