#include "jobs/shuffle.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/failure_reason.h"
#include "core/file_io.h"
#include "core/line_ends.h"
#include "core/memory_budget.h"
#include "core/platform/system.h"
#include "core/progress.h"
#include "core/text.h"
#include "core/text_buffer.h"
#include "core/thread_services.h"
#include "jobs/chunked_output.h"
#include "jobs/shuffle_keys.h"
#include "jobs/shuffle_piles.h"

namespace quarnel {

namespace {

__extension__ typedef unsigned __int128 Wide;

// How many lines ahead of their copy the gather asks for, so that the
// random memory accesses overlap instead of waiting one by one.
constexpr size_t kAhead = 64;

uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

inline uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Changed by every fresh seeding, for the life of the process.
std::atomic<uint32_t> g_seed_step{0};

// 64 bits from the system's random device, or 0 when it has none.
uint64_t DeviceBits() {
  try {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) | device();
  } catch (...) {
    return 0;
  }
}

// Calls f(offset) for the start of every line of content: 0, and after every
// CR LF but a last one.
template <class F>
void ForEachLineStart(std::string_view content, F&& f) {
  const char* const base = content.data();
  const char* const end = base + content.size();
  f(uint64_t{0});
  ForEachCrLf(base, base, end, [&](const char* after) {
    if (after < end) f(static_cast<uint64_t>(after - base));
    return true;
  });
}

// The lines of content, held in memory, put in key order: first by the top
// bits of their keys into buckets of a few thousand lines (one pass that
// writes a few thousand places in turn), then each bucket by the rest of its
// keys in cache. One offset per line; a line's length is found again when it
// is copied, which costs less than holding it. A last line without CR LF
// (or the one empty line of empty content) gains one on the way out.
template <class Offset>
class MemoryShuffle {
 public:
  // Counts the lines and how many fall under each value of the top bits of
  // their keys: as many bits as buckets of 4096 lines would need if every
  // line were empty, so that a small file counts into a small table.
  MemoryShuffle(std::string_view content, uint64_t seed)
      : content_(content),
        seed_(seed),
        top_bits_(std::min(16, static_cast<int>(std::bit_width(content.size() >> 13)))),
        top_(size_t{1} << top_bits_, 0) {
    uint64_t last = 0;
    ForEachLineStart(content_, [&](uint64_t offset) {
      ++top_[ShuffleKey(seed_, offset) >> 32 >> (32 - top_bits_)];
      ++lines_;
      last = offset;
    });
    if (!content_.ends_with(kCrLf)) tail_ = last;
  }

  // The bytes held beyond the content's while the lines are put in order.
  uint64_t MemoryNeeded() const { return content_.size() + sizeof(Offset) * lines_; }

  // Counts the content's bytes twice in progress: once for the ordering,
  // once for the writing.
  void Write(OutputFile& file, JobProgress& progress) {
    const auto n = static_cast<size_t>(lines_);
    // Buckets of about 4096 lines, but no more than 8192 of them, whose
    // places of writing the caches can hold.
    const int bits =
        std::min({top_bits_, 13, static_cast<int>(std::bit_width(lines_ >> 12))});
    std::vector<size_t> next(size_t{1} << bits, 0);
    for (size_t top = 0; top < top_.size(); ++top) next[top >> (top_bits_ - bits)] += top_[top];
    std::vector<size_t> starts(next.size() + 1, 0);
    for (size_t b = 0; b < next.size(); ++b) {
      starts[b + 1] = starts[b] + next[b];
      next[b] = starts[b];
    }
    top_ = {};
    const std::unique_ptr<Offset[]> order(new Offset[n]);
    // The scatter writes to thousands of places at once: with small pages
    // nearly every write would also miss the address cache.
    PreferLargePages(order.get(), n * sizeof(Offset));
    ForEachLineStart(content_, [&](uint64_t offset) {
      order[next[ShuffleKey(seed_, offset) >> 32 >> (32 - bits)]++] = static_cast<Offset>(offset);
    });
    size_t largest = 0;
    for (size_t b = 0; b + 1 < starts.size(); ++b) {
      largest = std::max(largest, starts[b + 1] - starts[b]);
    }
    std::vector<KeyedLine> lines(largest);
    std::vector<KeyedLine> scratch(largest);
    const uint64_t bytes = content_.size();
    const uint64_t step = ProgressStepBytes();
    uint64_t counted = 0;
    for (size_t b = 0; b + 1 < starts.size(); ++b) {
      const size_t m = starts[b + 1] - starts[b];
      Offset* const bucket = order.get() + starts[b];
      for (size_t i = 0; i < m; ++i) lines[i] = {ShuffleKey(seed_, bucket[i]), bucket[i]};
      SortKeyedLines(lines.data(), scratch.data(), m, bits);
      for (size_t i = 0; i < m; ++i) bucket[i] = static_cast<Offset>(lines[i].at);
      const auto reached = static_cast<uint64_t>(static_cast<Wide>(bytes) * starts[b + 1] / n);
      if (reached - counted >= step || b + 2 == starts.size()) {
        progress.Advance(reached - counted);
        counted = reached;
      }
    }
    lines = {};
    scratch = {};
    const char* const base = content_.data();
    const char* const end = base + content_.size();
    ChunkedOutput out(file, &progress);
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(base + order[i + kAhead]);
      const char* line = base + order[i];
      if (order[i] != tail_) {
        out.Put(std::string_view(line, static_cast<size_t>(PastLineEnd(line, end) - line)));
      } else {
        out.Put(std::string_view(line, static_cast<size_t>(end - line)));
        out.Put(kCrLf);
      }
    }
    out.Flush();
  }

 private:
  const std::string_view content_;
  const uint64_t seed_;
  const int top_bits_;
  std::vector<uint64_t> top_;
  uint64_t lines_ = 0;
  uint64_t tail_ = ~uint64_t{0};  // a last line's offset when it has no CR LF
};

// Reads what `in` holds, up to a little more than `limit` bytes, into
// `buffer`. Gives false on a failed read; `whole` tells whether the end was
// reached.
bool LoadUpTo(InputFile& in, TextBuffer& buffer, uint64_t limit, bool& whole) {
  constexpr uint64_t kRead = uint64_t{1} << 20;
  whole = false;
  if (in.size() > 0) buffer.Reserve(std::min(in.size(), limit) + kRead);
  while (buffer.TextLength() <= limit) {
    const uint64_t size = buffer.TextLength();
    char* at = buffer.Extend(kRead);
    const int64_t r = in.Read(at, kRead);
    buffer.Truncate(size + static_cast<uint64_t>(std::max<int64_t>(r, 0)));
    if (r < 0) return false;
    if (r == 0) {
      whole = true;
      return true;
    }
  }
  return true;
}

// The content in memory when it fits in the budget with its offsets.
bool ShuffleInMemory(std::string_view content, uint64_t seed, uint64_t budget,
                     OutputFile& file, JobProgress& progress) {
  if (content.size() > budget) return false;
  if (content.size() < std::numeric_limits<uint32_t>::max()) {
    MemoryShuffle<uint32_t> shuffle(content, seed);  // half the memory
    if (shuffle.MemoryNeeded() > budget) return false;
    shuffle.Write(file, progress);
  } else {
    MemoryShuffle<uint64_t> shuffle(content, seed);
    if (shuffle.MemoryNeeded() > budget) return false;
    shuffle.Write(file, progress);
  }
  return true;
}

void ShuffleFile(const std::string& path, uint64_t seed, uint64_t budget,
                 JobProgress& progress, RunReport& report) {
  InputFile in;
  in.CountReadsIn(&progress);
  if (!in.Open(path)) {
    report.Unreadable(path);
    return;
  }
  // A file that fits in the budget is loaded whole (into large pages, which
  // the gather's random reads need far more than mapped pages would give); a
  // larger one is streamed, never loaded; a pipe is loaded only up to the
  // budget and the rest streamed.
  TextBuffer input;
  bool whole = false;
  if (in.is_regular() && in.size() <= budget) {
    whole = input.LoadFrom(in);
    if (!whole) {
      report.Unreadable(path);
      return;
    }
  } else if (!in.is_regular() && !LoadUpTo(in, input, budget, whole)) {
    report.Unreadable(path);
    return;
  }
  const std::string target = DeriveOutputPath(path, "(打乱).txt");
  OutputFile file;
  if (!file.Open(target)) {
    report.Unwritable(target);
    return;
  }
  try {
    if (!whole || !ShuffleInMemory(input.view(), seed, budget, file, progress)) {
      const PileOutcome outcome = ShuffleThroughPiles(
          input.view(), [&input] { input = TextBuffer(); }, whole ? nullptr : &in, in.size(),
          {seed, budget, target, &file, &progress});
      if (outcome == PileOutcome::kReadFailed) {
        report.Unreadable(path);
        return;  // the output is abandoned
      }
      if (outcome == PileOutcome::kWriteFailed) {
        report.Unwritable(target);
        return;
      }
    }
  } catch (const std::bad_alloc&) {
    // No memory for the line array: the file could not be taken in, like
    // a file too large to load.
    NoteOutOfMemory();
    report.Unreadable(path);
    return;  // the output is abandoned
  }
  if (!file.Commit()) report.Unwritable(target);
}

JobResult RunShuffle(FormState& form, ShuffleRandom random) {
  RunReport report(form);
  JobProgress progress;
  const uint64_t budget = MemoryBudget();
  const std::string list = form.ReadBoxText(Box::编辑框打乱);
  const std::vector<std::string_view> paths = SplitFormText(list, kCrLf);
  // Each file's bytes are read, put in order and written.
  progress.PlanFiles(paths, 3);
  for (std::string_view path_view : paths) {
    progress.StartFile();
    const std::string path(path_view);
    report.Show("正在打乱 ", path);
    // Every file its own order, all of them fixed by the run's seed.
    ShuffleFile(path, random.Next(), budget, progress, report);
  }
  report.Finish("所有文件打乱完成");
  return report.result();
}

}  // namespace

ShuffleRandom::ShuffleRandom(uint64_t seed) {
  for (uint64_t& word : s_) word = SplitMix64(seed);
}

ShuffleRandom ShuffleRandom::Fresh() {
  const uint32_t t = TickCount();
  uint32_t step = g_seed_step.load();
  uint32_t seed;
  do {
    seed = t + step;
  } while (!g_seed_step.compare_exchange_weak(step, step + (seed & 255) + 100));
  const uint64_t mixed = ((static_cast<uint64_t>(seed) << 32) | seed) ^ DeviceBits();
  return ShuffleRandom(mixed);
}

uint64_t ShuffleRandom::Next() {
  const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

uint64_t ShuffleRandom::Below(uint64_t bound) {
  Wide m = static_cast<Wide>(Next()) * bound;
  uint64_t low = static_cast<uint64_t>(m);
  if (low < bound) {
    const uint64_t threshold = -bound % bound;  // 2^64 mod bound
    while (low < threshold) {
      m = static_cast<Wide>(Next()) * bound;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

JobResult ShuffleJob(FormState& form) {
  return RunShuffle(form, ShuffleRandom::Fresh());
}

JobResult ShuffleJobWithSeed(FormState& form, uint64_t seed) {
  return RunShuffle(form, ShuffleRandom(seed));
}

}  // namespace quarnel
