// What every fuzz target shares: a check that stops the run at the first
// difference from the model (libFuzzer then saves the input), a reader that
// hands out the input's bytes as the target's parameters, exact-size copies
// for catching reads past the end, and where a view lies in its text.
#ifndef QUARNEL_FUZZ_CHECK_H_
#define QUARNEL_FUZZ_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

// Aborts rather than returning: a plain return would let the fuzzer go on as
// if the input were fine.
#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::fprintf(stderr, "%s:%d: differs from the model: %s\n", __FILE__, \
                   __LINE__, #cond);                                       \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

namespace quarnel_fuzz {

// Takes parameters from the front of the input; what is left is the text.
// Past the end every byte reads as 0, so any input is a valid one.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string_view Bytes(size_t n) {
    const std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(out.size());
    return out;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// An exact-size heap copy of some bytes: reading past its end is caught by
// AddressSanitizer, where a std::string's inline buffer or the input bytes
// that follow would hide it.
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }

 private:
  std::vector<char> bytes_;
};

// Where view lies in text, as an offset; npos when it lies elsewhere. Pieces
// are compared by place, not only by bytes: they must be views into the text.
// An empty text has no place to point at: any empty view of it is at 0.
inline size_t OffsetIn(std::string_view text, std::string_view view) {
  if (text.empty() && view.empty()) return 0;
  const auto begin = reinterpret_cast<uintptr_t>(text.data());
  const auto at = reinterpret_cast<uintptr_t>(view.data());
  if (at < begin || at - begin > text.size() ||
      view.size() > text.size() - (at - begin)) {
    return std::string_view::npos;
  }
  return static_cast<size_t>(at - begin);
}

}  // namespace quarnel_fuzz

#endif  // QUARNEL_FUZZ_CHECK_H_
