#include "jobs/shuffle.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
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

// Thrown where a check finds that the mapped file changed since it was
// opened: nothing made of it may be written.
struct InputChanged {};

[[noreturn]] void ThrowInputChanged() {
  NoteFailure(kChangedWhileRead);
  throw InputChanged();
}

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

// Positions just past every CR LF whose LF lies in content[from, to), as
// distances from `from`, into out (room for (to - from) / 2 + 3). An LF at
// the content's first byte has no CR before it. The ends of sixteen bytes
// are stored without a branch for each, so that finding them costs the same
// whether a line is 12 bytes or 14: the processor cannot guess line lengths.
size_t FindLineEnds(const char* base, uint64_t from, uint64_t to, uint32_t* out) {
  const char* const origin = base + from;
  const char* const end = base + to;
  const char* q = origin;
  if (from == 0 && q < end) ++q;  // from here on q[-1] is content
  size_t n = 0;
#if QUARNEL_SSE2
  while (end - q >= 16) {
    unsigned mask = CrLfMask16(q);
    const auto past = static_cast<uint32_t>(q - origin) + 1;
    // Two ends written whether or not they are there; a third is rare.
    out[n] = past + static_cast<uint32_t>(std::countr_zero(mask | 0x10000u));
    n += mask != 0;
    mask &= mask - 1;
    out[n] = past + static_cast<uint32_t>(std::countr_zero(mask | 0x10000u));
    n += mask != 0;
    mask &= mask - 1;
    for (; mask != 0; mask &= mask - 1) {
      out[n++] = past + static_cast<uint32_t>(std::countr_zero(mask));
    }
    q += 16;
  }
#endif
  for (; q < end; ++q) {
    if (*q == '\n' && q[-1] == '\r') out[n++] = static_cast<uint32_t>(q - origin) + 1;
  }
  return n;
}

// Runs work(0) to work(n - 1) at once, the first on the calling thread and
// the others on threads of their own, or on the calling thread, one after
// the other, when no thread can be had; returns when all are done. A
// bad_alloc or an InputChanged in any of them is thrown again here.
void RunAtOnce(int n, const std::function<void(int)>& work) {
  // What a helper touches after it let go of `work`: it may outlive the call.
  struct Shared {
    std::mutex mu;
    std::condition_variable ended;
    int running = 0;
    bool out_of_memory = false;
    bool input_changed = false;
  };
  const auto shared = std::make_shared<Shared>();
  const auto guarded = [&work, shared](int i) {
    try {
      work(i);
    } catch (const std::bad_alloc&) {
      const std::lock_guard<std::mutex> lock(shared->mu);
      shared->out_of_memory = true;
    } catch (const InputChanged&) {
      const std::lock_guard<std::mutex> lock(shared->mu);
      shared->input_changed = true;
    }
  };
  for (int i = 1; i < n; ++i) {
    {
      const std::lock_guard<std::mutex> lock(shared->mu);
      ++shared->running;
    }
    const bool started = StartThread([guarded, shared, i] {
      guarded(i);
      const std::lock_guard<std::mutex> lock(shared->mu);
      --shared->running;
      shared->ended.notify_all();
    });
    if (!started) {
      {
        const std::lock_guard<std::mutex> lock(shared->mu);
        --shared->running;
      }
      guarded(i);
    }
  }
  guarded(0);
  std::unique_lock<std::mutex> lock(shared->mu);
  shared->ended.wait(lock, [&] { return shared->running == 0; });
  if (shared->out_of_memory) throw std::bad_alloc();
  if (shared->input_changed) throw InputChanged();
}

// The lines of content, held in memory, put in key order one range of keys
// at a time, so that the memory beyond the content stays a small share of it
// even for lines as short as phone numbers. A first walk over the lines
// counts them by the top bits of their keys, in buckets of hundreds of lines.
// Each pass then takes the next buckets that fill an index of offsets, walks
// the lines again and drops the offset of each line of those buckets into its
// bucket's place in the index, puts every bucket in order in cache and copies
// its lines out. A walk costs far less than an offset for every line would
// in memory. A last line without CR LF (or the one empty line of empty
// content) gains one on the way out.
//
// The walks and the bucket sorts are shared by two threads when there are
// two processors: each walks its part of the content, with counts of its
// own, and puts its lines of a bucket in the bucket's place after the other
// part's. The order does not depend on the parts.
//
// A mapped file may change between the walks. Every walk is checked against
// the first before its offsets are used, no line is taken longer than the
// longest the first walk saw, no more bytes are written than the content
// holds, and the mapping is looked at after every walk: a change ends the
// work with InputChanged, never with a write out of place or a scan that
// runs on.
template <class Offset>
class MemoryShuffle {
 public:
  // A pass's index holds at least this share of the lines, so that a tight
  // budget costs at most this many walks before the piles do better.
  static constexpr uint64_t kMostPasses = 64;

  // The first walk counts the content's bytes in progress when
  // `count_reading`: the file was mapped, and nothing else counted them.
  // `map`: the content's mapping, looked at after each walk; null for content
  // in memory.
  MemoryShuffle(std::string_view content, const FileMapping* map, uint64_t seed,
                JobProgress& progress, bool count_reading)
      : content_(content),
        map_(map),
        seed_(seed),
        // About 512 lines a bucket if lines are as short as phone numbers,
        // and a table of counts small enough to stay in cache while every
        // walk looks up each line's bucket at random.
        bits_(std::clamp(static_cast<int>(std::bit_width(content.size() / 6656)) - 1, 0, 16)) {
    // A part is cut at any byte: it is the line ends whose LF lies in it.
    const int parts = CoreCount() > 1 && content.size() >= (uint64_t{1} << 20) ? 2 : 1;
    for (int i = 0; i < parts; ++i) {
      Part& part = parts_.emplace_back();
      part.from = content.size() * i / parts;
      part.to = content.size() * (i + 1) / parts;
      part.counts.assign(size_t{1} << bits_, 0);
      part.ends.reset(new uint32_t[kBlock / 2 + 3]);
    }
    RunAtOnce(parts, [&](int i) {
      Part& part = parts_[i];
      Walk(part, count_reading ? content.size() : 0, progress, [&](uint64_t offset) {
        ++part.counts[Bucket(ShuffleKey(seed_, offset))];
        // The lines of a part start in order: a gap is the line before.
        if (part.lines++ == 0) {
          part.first = offset;
        } else {
          part.longest = std::max(part.longest, offset - part.last);
        }
        part.last = offset;
      });
    });
    CheckMapping();
    uint64_t last = 0;
    for (const Part& part : parts_) {
      lines_ += part.lines;
      longest_ = std::max(longest_, part.longest);
      if (part.lines > 0) {
        // A part's first line may have begun in the part before.
        longest_ = std::max(longest_, part.first - last);
        last = part.last;
      }
    }
    longest_ = std::max(longest_, content.size() - last);
    if (!content_.ends_with(kCrLf)) tail_ = last;
    for (size_t b = 0; b < parts_[0].counts.size(); ++b) {
      largest_ = std::max(largest_, BucketLines(b));
    }
  }

  // The bytes held beside the content with an index of `index_lines`
  // offsets.
  uint64_t MemoryNeeded(uint64_t index_lines) const {
    return content_.size() +
           parts_.size() * (2 * parts_[0].counts.size() * sizeof(uint32_t) +
                            2 * largest_ * sizeof(KeyedLine) + (kBlock / 2) * sizeof(uint32_t)) +
           index_lines * sizeof(Offset) + kOutputBytes;
  }
  // The fewest offsets an index may hold.
  uint64_t LeastIndex() const {
    return std::max(largest_, (lines_ + kMostPasses - 1) / kMostPasses);
  }
  // The offsets the index holds when memory allows: all the memory a tenth
  // of the content's size leaves beside the rest and a few megabytes for the
  // program itself, but at least 4 MB (a small file's memory is mostly the
  // program's), and never more than there are lines.
  uint64_t PreferredIndex() const {
    const uint64_t room = content_.size() / 10;
    const uint64_t rest = MemoryNeeded(0) - content_.size() + (uint64_t{4} << 20);
    const uint64_t bytes = std::max(room > rest ? room - rest : 0, uint64_t{4} << 20);
    return std::max(LeastIndex(), std::min(lines_, bytes / sizeof(Offset)));
  }

  // Counts the content's bytes once in progress, for the ordering; Gather
  // counts the writing. Gives the number of passes.
  uint64_t Write(uint64_t index_lines, OutputFile& file, JobProgress& progress) {
    // A place more for each part, where its walk drops the offsets of other
    // passes.
    const std::unique_ptr<Offset[]> index(new Offset[index_lines + parts_.size()]);
    for (Part& part : parts_) {
      part.lines_to_sort.resize(largest_);
      part.scratch.resize(largest_);
      part.expected.resize(part.counts.size());
    }
    const uint64_t bytes = content_.size();
    const int parts = static_cast<int>(parts_.size());
    std::vector<uint32_t>& ends = parts_.back().counts;  // after a walk: where buckets end
    // Slices of about kSliceBytes, at the lines' mean length.
    const uint64_t slice =
        std::max<uint64_t>(1, kSliceBytes / std::max<uint64_t>(1, bytes / lines_));
    for (Part& part : parts_) part.out.reserve(kSliceBytes + kSliceBytes / 2);
    uint64_t done = 0;  // lines written
    uint64_t counted = 0;
    uint64_t passes = 0;
    for (size_t first = 0; first < ends.size();) {
      // The pass's buckets, and where each part's lines of each go in the
      // index.
      size_t past = first;
      uint64_t taken = 0;
      for (; past < ends.size() && taken + BucketLines(past) <= index_lines; ++past) {
        for (Part& part : parts_) {
          const uint32_t count = part.counts[past];
          part.counts[past] = static_cast<uint32_t>(taken);
          taken += count;
          part.expected[past] = static_cast<uint32_t>(taken);
        }
      }
      const size_t span = past - first;
      // The pass's share of the ordering, counted as its walk goes.
      done += taken;
      const auto reached = static_cast<uint64_t>(static_cast<Wide>(bytes) * done / lines_);
      const uint64_t worth = reached - counted;
      counted = reached;
      RunAtOnce(parts, [&](int i) {
        Part& part = parts_[i];
        const size_t trash = index_lines + static_cast<size_t>(i);
        Walk(part, worth, progress, [&](uint64_t offset) {
          // No branch: most lines belong to other passes, at random. A
          // bucket that gained lines since it was counted (the file
          // changed) fills the index no further than its end.
          const size_t b = Bucket(ShuffleKey(seed_, offset));
          const uint32_t at = part.counts[b];
          const bool here = b - first < span && at < index_lines;
          index[here ? at : trash] = static_cast<Offset>(offset);
          part.counts[b] = at + here;
        });
      });
      // Every bucket of the pass must hold what the first walk counted in
      // it, from each part; else its places hold offsets of another pass.
      CheckMapping();
      for (const Part& part : parts_) {
        if (!std::equal(part.counts.begin() + static_cast<ptrdiff_t>(first),
                        part.counts.begin() + static_cast<ptrdiff_t>(past),
                        part.expected.begin() + static_cast<ptrdiff_t>(first))) {
          ThrowInputChanged();
        }
      }
      RunAtOnce(parts, [&](int i) {
        Part& part = parts_[i];
        const size_t from = first + span * static_cast<size_t>(i) / parts_.size();
        const size_t to = first + span * static_cast<size_t>(i + 1) / parts_.size();
        for (size_t b = from; b < to; ++b) {
          const size_t start = b == first ? 0 : ends[b - 1];
          const size_t m = ends[b] - start;
          Offset* const bucket = index.get() + start;
          KeyedLine* const lines = part.lines_to_sort.data();
          for (size_t k = 0; k < m; ++k) lines[k] = {ShuffleKey(seed_, bucket[k]), bucket[k]};
          SortKeyedLines(lines, part.scratch.data(), m, bits_);
          for (size_t k = 0; k < m; ++k) bucket[k] = static_cast<Offset>(lines[k].at);
        }
      });
      Gather(index.get(), taken, slice, file, progress);
      CheckMapping();
      first = past;
      ++passes;
    }
    return passes;
  }

 private:
  // The output gathers in slices of about this size, one for each part:
  // at a tenth of the content for everything beside it, memory counts every
  // megabyte.
  static constexpr uint64_t kSliceBytes = uint64_t{1} << 19;
  static constexpr uint64_t kOutputBytes = 2 * (kSliceBytes + kSliceBytes / 2);
  static constexpr size_t kLongLine = size_t{1} << 16;
  // The content is walked in blocks of this many bytes: their line ends are
  // found first, then visited.
  static constexpr uint64_t kBlock = uint64_t{1} << 16;

  struct Part {
    uint64_t from = 0;  // the line ends whose LF lies in [from, to)
    uint64_t to = 0;
    std::vector<uint32_t> counts;  // the part's lines per bucket
    uint64_t lines = 0;
    uint64_t first = 0;    // the part's first line start
    uint64_t last = 0;     // the part's last line start
    uint64_t longest = 0;  // bytes from one line start of the part to the next
    std::unique_ptr<uint32_t[]> ends;  // a block's line ends
    std::vector<uint32_t> expected;    // where each bucket's lines of the part end
    std::vector<KeyedLine> lines_to_sort;
    std::vector<KeyedLine> scratch;
    std::string out;  // a slice of the output
    // Lines written from where they are: where in `out` each goes.
    std::vector<std::pair<size_t, std::string_view>> long_lines;
  };

  size_t Bucket(uint64_t key) const { return static_cast<size_t>(key >> 1 >> (63 - bits_)); }

  // Copies the lines at index[0, n) to the file, in that order. The parts'
  // threads take the next slice of `slice` lines in turn: each copies its
  // slice into a buffer of its own, then waits for the slice before it to be
  // written and writes it, so that one thread gathers while the other
  // writes. Slices are taken in order, so a thread that waits waits for one
  // that is at work, and one thread alone takes them all. A line of
  // kLongLine bytes or more is written from where it is, never copied.
  void Gather(const Offset* index, uint64_t n, uint64_t slice, OutputFile& file,
              JobProgress& progress) {
    const char* const base = content_.data();
    const char* const end = base + content_.size();
    std::mutex mu;
    std::condition_variable turn_changed;
    uint64_t taken = 0;    // the first line of the slice to be taken next
    uint64_t turn = 0;     // the first line of the slice to be written next
    bool stopped = false;  // a thread ran out of memory: the others give up
    RunAtOnce(static_cast<int>(parts_.size()), [&](int i) {
      Part& part = parts_[i];
      try {
        for (;;) {
          uint64_t from;
          uint64_t to;
          {
            const std::lock_guard<std::mutex> lock(mu);
            if (taken >= n || stopped) return;
            from = taken;
            to = taken = std::min(n, taken + slice);
          }
          part.out.clear();
          part.long_lines.clear();
          for (uint64_t k = from; k < to; ++k) {
            if (k + kAhead < to) __builtin_prefetch(base + index[k + kAhead]);
            const char* line = base + index[k];
            const bool tail = index[k] == tail_;
            // No line was longer than the longest at the first walk, unless
            // the file changed: the search for its end stops there.
            const char* const stop =
                static_cast<uint64_t>(end - line) > longest_ ? line + longest_ : end;
            const size_t length =
                static_cast<size_t>((tail ? end : PastLineEnd(line, stop)) - line);
            if (length >= kLongLine) {
              part.long_lines.push_back({part.out.size(), std::string_view(line, length)});
            } else {
              part.out.append(line, length);
            }
            if (tail) part.out.append(kCrLf);
          }
          std::unique_lock<std::mutex> lock(mu);
          turn_changed.wait(lock, [&] { return turn == from || stopped; });
          if (stopped) return;
          lock.unlock();
          // Lines that take more bytes than the whole content: it changed.
          uint64_t slice_bytes = part.out.size();
          for (const auto& long_line : part.long_lines) slice_bytes += long_line.second.size();
          gathered_ += slice_bytes;
          if (gathered_ > content_.size() + kCrLf.size()) ThrowInputChanged();
          size_t written = 0;  // of part.out
          uint64_t bytes = part.out.size();
          for (const auto& [at, line] : part.long_lines) {
            file.Write(std::string_view(part.out).substr(written, at - written));
            file.Write(line);
            written = at;
            bytes += line.size();
          }
          file.Write(std::string_view(part.out).substr(written));
          progress.Advance(bytes);
          lock.lock();
          turn = to;
          turn_changed.notify_all();
        }
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mu);
        stopped = true;
        turn_changed.notify_all();
        throw;
      }
    });
  }

  uint64_t BucketLines(size_t b) const {
    uint64_t n = 0;
    for (const Part& part : parts_) n += part.counts[b];
    return n;
  }

  // Calls f(offset) for the start of every line of the part: 0 for the
  // first part, and after every CR LF of the part but a last one of the
  // content; a block of line ends at a time. Counts the part's share of
  // `worth` bytes of work in progress as it goes.
  template <class F>
  void Walk(Part& part, uint64_t worth, JobProgress& progress, F&& f) {
    if (part.from == 0) f(uint64_t{0});
    const uint64_t size = content_.size();
    const uint64_t step = ProgressStepBytes();
    // The parts' shares add up to worth exactly.
    const auto mark = [&](uint64_t at) {
      return size == 0 ? 0 : static_cast<uint64_t>(static_cast<Wide>(worth) * at / size);
    };
    const uint64_t share = mark(part.to) - mark(part.from);
    uint64_t counted = 0;
    uint64_t counted_at = part.from;
    for (uint64_t from = part.from; from < part.to; from += kBlock) {
      const uint64_t to = std::min(part.to, from + kBlock);
      size_t n = FindLineEnds(content_.data(), from, to, part.ends.get());
      if (to == size && n > 0 && from + part.ends[n - 1] == size) --n;  // a final CR LF
      for (size_t i = 0; i < n; ++i) f(from + part.ends[i]);
      if (to - counted_at >= step || to == part.to) {
        const auto reached = static_cast<uint64_t>(static_cast<Wide>(share) * (to - part.from) /
                                                   (part.to - part.from));
        progress.Advance(reached - counted);
        counted = reached;
        counted_at = to;
      }
    }
  }

  // Throws InputChanged when the mapping's file changed.
  void CheckMapping() const {
    if (map_ != nullptr && map_->changed()) throw InputChanged();
  }

  const std::string_view content_;
  const FileMapping* const map_;
  const uint64_t seed_;
  const int bits_;
  std::vector<Part> parts_;
  uint64_t lines_ = 0;
  uint64_t largest_ = 0;  // lines of the fullest bucket
  // Bytes from one line start to the next or to the end, at most; a line's
  // CR LF included.
  uint64_t longest_ = 0;
  uint64_t gathered_ = 0;  // bytes written, under Gather's turn
  uint64_t tail_ = ~uint64_t{0};  // a last line's offset when it has no CR LF
};

template <class Offset>
bool ShuffleInMemoryAs(std::string_view content, const FileMapping* map, uint64_t seed,
                       uint64_t budget, OutputFile& file, JobProgress& progress,
                       ShuffleStats* stats) {
  MemoryShuffle<Offset> shuffle(content, map, seed, progress, map != nullptr);
  // Places in the index are counted in 32 bits.
  constexpr uint64_t kMostIndex = std::numeric_limits<uint32_t>::max() - 2;
  const uint64_t least = shuffle.LeastIndex();
  if (least > kMostIndex || shuffle.MemoryNeeded(least) > budget) return false;
  uint64_t index = shuffle.PreferredIndex();
  if (shuffle.MemoryNeeded(index) > budget) {
    index = least + (budget - shuffle.MemoryNeeded(least)) / sizeof(Offset);
  }
  index = std::min(index, kMostIndex);
  const uint64_t passes = shuffle.Write(index, file, progress);
  if (stats != nullptr) stats->passes += passes;
  return true;
}

// The content in memory when it fits in the budget with its index.
// A mapped content's reading is counted in progress by its first walk.
// Throws InputChanged when the mapping's file changes.
bool ShuffleInMemory(std::string_view content, const FileMapping* map, uint64_t seed,
                     uint64_t budget, OutputFile& file, JobProgress& progress,
                     ShuffleStats* stats) {
  if (content.size() > budget) return false;
  if (content.size() < std::numeric_limits<uint32_t>::max()) {
    return ShuffleInMemoryAs<uint32_t>(content, map, seed, budget, file, progress,
                                       stats);  // half the memory
  }
  return ShuffleInMemoryAs<uint64_t>(content, map, seed, budget, file, progress, stats);
}

void ShuffleFile(const std::string& path, uint64_t seed, uint64_t budget,
                 JobProgress& progress, RunReport& report, ShuffleStats* stats) {
  InputFile in;
  in.CountReadsIn(&progress);
  if (!in.Open(path)) {
    report.Unreadable(path);
    return;
  }
  // A file that fits in the budget is mapped, so that its bytes are not
  // copied into fresh memory that the system must clear first; one that
  // cannot be mapped is loaded. A larger one is streamed, never loaded; a
  // pipe is loaded only up to the budget and the rest streamed.
  std::unique_ptr<FileMapping> map;
  TextBuffer input;
  std::string_view content;
  bool whole = false;
  bool shrank = false;
  if (in.is_regular() && in.size() <= budget) {
    if (in.size() > 0) map = in.file().Map(in.size());
    if (map != nullptr) {
      content = map->bytes();
      whole = true;
    } else {
      whole = input.LoadFrom(in);
      if (!whole) {
        report.Unreadable(path);
        return;
      }
      content = input.view();
    }
  } else if (!in.is_regular()) {
    if (!input.LoadUpTo(in, budget, whole)) {
      report.Unreadable(path);
      return;
    }
    content = input.view();
  }
  const std::string target = DeriveOutputPath(path, "(打乱).txt");
  OutputFile file;
  if (!file.Open(target)) {
    report.Unwritable(target);
    return;
  }
  try {
    if (!whole || !ShuffleInMemory(content, map.get(), seed, budget, file, progress, stats)) {
      const PileOutcome outcome = ShuffleThroughPiles(
          content,
          [&] {
            // Nothing dealt from a file that changed is worth sorting.
            shrank = map != nullptr && map->changed();
            map.reset();
            input = TextBuffer();
            return !shrank;
          },
          whole ? nullptr : &in, in.size(), {seed, budget, target, &file, &progress, stats});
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
  } catch (const InputChanged&) {
    report.Unreadable(path);
    return;  // the output is abandoned
  }
  if (shrank || (map != nullptr && map->changed())) {
    // The file changed while it was read: what came of it mixes two contents.
    report.Unreadable(path);
    return;  // the output is abandoned
  }
  if (!file.Commit()) report.Unwritable(target);
}

JobResult RunShuffle(FormState& form, ShuffleRandom random, ShuffleStats* stats) {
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
    ShuffleFile(path, random.Next(), budget, progress, report, stats);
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
  return RunShuffle(form, ShuffleRandom::Fresh(), nullptr);
}

JobResult ShuffleJobWithSeed(FormState& form, uint64_t seed, ShuffleStats* stats) {
  return RunShuffle(form, ShuffleRandom(seed), stats);
}

}  // namespace quarnel
