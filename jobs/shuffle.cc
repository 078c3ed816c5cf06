#include "jobs/shuffle.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/progress.h"
#include "core/text.h"
#include "core/text_buffer.h"
#include "core/thread_services.h"
#include "jobs/chunked_output.h"
#include "core/line_ends.h"

namespace quarnel {

namespace {

__extension__ typedef unsigned __int128 Wide;

// How many draws run ahead of their swaps (and lines ahead of their copy), so
// that the random memory accesses overlap instead of waiting one by one.
constexpr size_t kAhead = 32;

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

// Length of the line that starts at p, up to and including its CR LF; the
// content, which ends at end, is known to end with one.
size_t LineWithBreak(const char* p, const char* end) {
  size_t length = 0;
  // An LF at p is no line end: the byte before p is the LF of the line before.
  ForEachCrLf(p, p, end, [&](const char* after) {
    length = static_cast<size_t>(after - p);
    return false;
  });
  return length;
}

// Fisher-Yates: every order of the offsets is equally likely. The swaps
// count as `bytes` of work in progress, a block of them at a time.
template <class Offset>
void Permute(std::vector<Offset>& lines, ShuffleRandom& random,
             JobProgress& progress, uint64_t bytes) {
  const size_t n = lines.size();
  if (n < 2) return;
  // The swap at i takes a position drawn below i + 1, for i from n - 1 down
  // to 1, drawn in that order; the draws run kAhead steps ahead.
  size_t ring[kAhead];
  const size_t primed = std::min(kAhead, n - 1);
  for (size_t k = 0; k < primed; ++k) {
    ring[k] = static_cast<size_t>(random.Below(n - k));
    __builtin_prefetch(&lines[ring[k]], 1);
  }
  size_t slot = 0;
  // The swaps worth one step of bytes make a block.
  const size_t swaps = n - 1;
  const auto block = static_cast<size_t>(std::max<Wide>(
      1, static_cast<Wide>(swaps) * ProgressStepBytes() / std::max<uint64_t>(bytes, 1)));
  uint64_t counted = 0;
  for (size_t i = n - 1; i >= 1;) {
    const size_t stop = i > block ? i - block : 0;
    for (; i > stop; --i) {
      const size_t j = ring[slot];
      if (i > kAhead) {
        ring[slot] = static_cast<size_t>(random.Below(i - kAhead + 1));
        __builtin_prefetch(&lines[ring[slot]], 1);
      }
      slot = slot + 1 == kAhead ? 0 : slot + 1;
      std::swap(lines[i], lines[j]);
    }
    const auto reached = static_cast<uint64_t>(static_cast<Wide>(bytes) * (swaps - i) / swaps);
    progress.Advance(reached - counted);
    counted = reached;
  }
}

// Counts the content's bytes twice in progress: once for the permutation,
// once for the writing.
template <class Offset>
void ShuffleContent(std::string_view content, ShuffleRandom& random,
                    OutputFile& file, JobProgress& progress) {
  const char* const base = content.data();
  const char* const end = base + content.size();
  // The content ends with CR LF: a line starts at 0 and after every CR LF
  // but the last. Counting first sizes the array exactly, with no regrowth.
  size_t count = 0;
  ForEachCrLf(base, base, end, [&](const char*) {
    ++count;
    return true;
  });
  std::vector<Offset> lines;
  lines.reserve(count);
  lines.push_back(0);
  ForEachCrLf(base, base, end, [&](const char* after) {
    if (lines.size() == count) return false;  // the CR LF that ends it all
    lines.push_back(static_cast<Offset>(after - base));
    return true;
  });
  Permute(lines, random, progress, content.size());
  ChunkedOutput out(file, &progress);
  const size_t n = lines.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(base + lines[i + kAhead]);
    const char* line = base + lines[i];
    out.Put(std::string_view(line, LineWithBreak(line, end)));
  }
  out.Flush();
}

void ShuffleFile(const std::string& path, ShuffleRandom& random,
                 JobProgress& progress, RunReport& report) {
  TextBuffer input;
  {
    InputFile in;
    in.CountReadsIn(&progress);
    if (!in.Open(path) || !input.LoadFrom(in)) {
      report.Unreadable(path);
      return;
    }
  }
  const std::string target = DeriveOutputPath(path, "(打乱).txt");
  OutputFile file;
  if (!file.Open(target)) {
    report.Unwritable(target);
    return;
  }
  try {
    // A last line without CR LF gains one, and an empty file becomes one
    // empty line: from here on every line ends with CR LF.
    if (!input.view().ends_with(kCrLf)) input.AppendText(kCrLf);
    const std::string_view content = input.view();
    if (content.size() <= std::numeric_limits<uint32_t>::max()) {
      ShuffleContent<uint32_t>(content, random, file, progress);  // half the memory
    } else {
      ShuffleContent<uint64_t>(content, random, file, progress);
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
  const std::string list = form.ReadBoxText(Box::编辑框打乱);
  const std::vector<std::string_view> paths = SplitFormText(list, kCrLf);
  // Each file's bytes are read, permuted and written.
  progress.PlanFiles(paths, 3);
  for (std::string_view path_view : paths) {
    progress.StartFile();
    const std::string path(path_view);
    report.Show("正在打乱 ", path);
    ShuffleFile(path, random, progress, report);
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
