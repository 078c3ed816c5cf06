#include "jobs/line_sieve.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "core/file_io.h"
#include "core/memory_budget.h"
#include "core/platform/simd.h"
#include "core/progress.h"
#include "core/text.h"
#include "core/thread_services.h"
#include "core/line_ends.h"

namespace quarnel {

namespace {

// Lines tested together, so that their table places are fetched at once.
constexpr size_t kBatch = 128;

// The first LF at or after p, or end. Lines here are mostly short, where a
// library memchr spends more on its call and set-up than on the search.
inline const char* FindLf(const char* p, const char* end) {
#if QUARNEL_SSE2
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  const void* hit = std::memchr(p, '\n', static_cast<size_t>(end - p));
  return hit == nullptr ? end : static_cast<const char*>(hit);
}

// Makes set, created over text, hold every line of it.
bool AddAllLines(std::string_view text, LineSet& set) {
  std::string_view lines[kBatch];
  size_t n = 0;
  bool ok = true;
  ForEachLine(text, [&](std::string_view line) {
    lines[n++] = line;
    if (n == kBatch) {
      ok = set.AddLines(lines, n) && ok;
      n = 0;
    }
  });
  return set.AddLines(lines, n) && ok;
}

}  // namespace

bool SieveList::Load(const std::string& path, const SieveOptions& options,
                     JobProgress* progress) {
  const uint64_t budget = MemoryBudget();
  // Beside the list and its set, the sieve holds about three pieces.
  const uint64_t pieces = 3 * static_cast<uint64_t>(options.chunk_bytes);
  auto fits = [&](uint64_t bytes, uint64_t lines) {
    return SetMemory(bytes, lines) + pieces <= budget;
  };
  InputFile in;
  in.CountReadsIn(progress);
  if (!in.Open(path)) return false;
  const bool regular = in.is_regular();
  const uint64_t reported = in.size();
  uint64_t bytes = 0;
  uint64_t lines = 1;  // as a set counts them: one more than the LFs
  // A list that cannot be read twice stays in memory, whatever its size.
  if (!regular || reported + pieces <= budget) {
    if (!text_.LoadFrom(in)) return false;
    in.Close();
    bytes = text_.TextLength();
    // Lines are at least a CR LF long: most lists fit without a count.
    if (!regular || fits(bytes, bytes / 2 + 1) ||
        fits(bytes, lines += static_cast<uint64_t>(
                        std::count(text_.view().begin(), text_.view().end(), '\n')))) {
      return set_.CreateLineSet(text_.view()) && AddAllLines(text_.view(), set_);
    }
    text_ = TextBuffer();
  } else {
    // Too large to hold: read it through, for its size and line count.
    const size_t buffer_bytes = static_cast<size_t>(
        std::clamp<uint64_t>(budget / 32, 4096, std::max<size_t>(options.chunk_bytes, 4096)));
    std::unique_ptr<char[]> buffer;
    try {
      buffer.reset(new char[buffer_bytes]);
    } catch (const std::bad_alloc&) {
      NoteOutOfMemory();
      return false;
    }
    for (;;) {
      const int64_t r = in.Read(buffer.get(), buffer_bytes);
      if (r < 0) return false;
      if (r == 0) break;
      bytes += static_cast<uint64_t>(r);
      lines += static_cast<uint64_t>(std::count(buffer.get(), buffer.get() + r, '\n'));
    }
  }
  disk_ = std::make_unique<ListOnDisk>(path, bytes, lines, budget, options.partition_hash,
                                       options.stats);
  if (options.stats != nullptr) options.stats->on_disk = true;
  return true;
}

LineSieve::LineSieve(const LineSet& set, Keep keep, const SieveOptions& options)
    : set_(set),
      keep_listed_(keep == Keep::kListed),
      min_part_bytes_(std::max<size_t>(options.min_part_bytes, 1)),
      threads_(std::clamp(options.threads > 0 ? options.threads : CoreCount(), 1,
                          kMaxThreads)),
      reader_(options.chunk_bytes),
      chunk_bytes_(options.chunk_bytes) {}

LineSieve::LineSieve(SieveList& list, Keep keep, const SieveOptions& options)
    : set_(list.set()),
      keep_listed_(keep == Keep::kListed),
      min_part_bytes_(std::max<size_t>(options.min_part_bytes, 1)),
      threads_(std::clamp(options.threads > 0 ? options.threads : CoreCount(), 1,
                          kMaxThreads)),
      reader_(options.chunk_bytes),
      disk_(list.disk()),
      chunk_bytes_(options.chunk_bytes) {}

bool LineSieve::Open(const std::string& path) {
  if (disk_ == nullptr) return reader_.Open(path);
  path_ = path;
  return in_.Open(path);
}

// Copies the kept lines of a non-empty run of whole lines to out. Kept lines
// that follow each other are copied as one stretch, CR LFs included; only a
// last line without CR LF needs one added.
void LineSieve::SievePart(std::string_view part, TextBuffer& out) const {
  std::string_view lines[kBatch];
  bool found[kBatch];
  const char* p = part.data();
  const char* const end = p + part.size();
  const char* kept_from = p;  // start of kept bytes not yet copied
  auto copy_kept = [&](const char* upto) {
    if (upto > kept_from) {
      const size_t n = static_cast<size_t>(upto - kept_from);
      std::memcpy(out.Extend(n), kept_from, n);
    }
  };
  bool last_kept = false;
  while (p < end) {
    size_t n = 0;
    while (n < kBatch && p < end) {
      const char* scan = p;
      const char* line_end = end;
      while (scan < end) {
        const char* lf = FindLf(scan, end);
        if (lf == end) break;
        if (lf > p && lf[-1] == '\r') {
          line_end = lf - 1;
          break;
        }
        scan = lf + 1;  // a lone LF is part of the line
      }
      lines[n++] = std::string_view(p, static_cast<size_t>(line_end - p));
      p = line_end == end ? end : line_end + 2;
    }
    set_.HasLines(lines, n, found);
    for (size_t k = 0; k < n; ++k) {
      if (found[k] == keep_listed_) continue;
      copy_kept(lines[k].data());
      const char* line_end = lines[k].data() + lines[k].size();
      kept_from = line_end == end ? end : line_end + 2;
    }
    last_kept = found[n - 1] == keep_listed_;
  }
  copy_kept(end);
  const bool ends_with_break =
      part.size() >= 2 && end[-2] == '\r' && end[-1] == '\n';
  if (last_kept && !ends_with_break) out.AppendText(kCrLf);
}

bool LineSieve::SievePiece(std::string_view piece, Batch& batch) {
  // Cut the piece into parts of whole lines, one per thread, unless it is
  // too small to be worth more threads.
  const size_t parts_wanted = std::clamp<size_t>(
      piece.size() / min_part_bytes_, 1, static_cast<size_t>(threads_));
  size_t bounds[kMaxThreads + 1];
  size_t parts = 0;
  bounds[0] = 0;
  for (size_t k = 1; k < parts_wanted; ++k) {
    const size_t cut = LineStartAfter(piece, piece.size() / parts_wanted * k);
    if (cut <= bounds[parts]) continue;
    if (cut >= piece.size()) break;
    bounds[++parts] = cut;
  }
  bounds[++parts] = piece.size();

  std::vector<TextBuffer>& outs = batch.parts;
  try {
    if (outs.size() < parts) outs.resize(parts);
    for (size_t k = 0; k < parts; ++k) {
      outs[k].ClearText();
      // Room for every line kept, so the threads never allocate.
      outs[k].Reserve(bounds[k + 1] - bounds[k] + kCrLf.size());
    }
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    return false;
  }
  batch.used = parts;

  if (piece.empty()) {  // an empty file: one empty line
    if (set_.HasLine({}) == keep_listed_) outs[0].AppendText(kCrLf);
    return true;
  }
  std::jthread helpers[kMaxThreads];
  for (size_t k = 1; k < parts; ++k) {
    const std::string_view part = piece.substr(bounds[k], bounds[k + 1] - bounds[k]);
    TextBuffer* out = &outs[k];
    try {
      helpers[k] = std::jthread([this, part, out] { SievePart(part, *out); });
    } catch (const std::system_error&) {
      SievePart(part, *out);  // no thread to be had: do it here
    }
  }
  SievePart(piece.substr(0, bounds[1]), outs[0]);
  return true;  // the helpers join as they go out of scope
}

LineSieve::Outcome LineSieve::WriteOnDisk(const std::string& out_path) {
  OutputFile out;
  if (!out.Open(out_path)) return Outcome::kWriteFailed;
  // The list's partitions go beside the first output that takes them.
  if (const Outcome made = disk_->MakeBeside(out_path, progress_); made != Outcome::kDone) {
    return made;
  }
  const Outcome outcome =
      SieveOnDisk(*disk_, in_, path_, keep_listed_, out_path, out, progress_, chunk_bytes_);
  in_.Close();
  if (outcome != Outcome::kDone) return outcome;
  return out.Commit() ? Outcome::kDone : Outcome::kWriteFailed;
}

LineSieve::Outcome LineSieve::WriteTo(const std::string& out_path) {
  if (disk_ != nullptr) return WriteOnDisk(out_path);
  OutputFile out;
  if (!out.Open(out_path)) return Outcome::kWriteFailed;
  bool write_failed = false;  // set by the writer, read after it joined
  auto write_batch = [&out, &write_failed](const Batch* batch) {
    for (size_t k = 0; k < batch->used && !write_failed; ++k) {
      write_failed = !out.Write(batch->parts[k].view());
    }
  };
  std::jthread writer;
  int filling = 0;
  std::string_view piece;
  while (reader_.Next(piece)) {
    Batch& batch = batches_[filling];
    if (!SievePiece(piece, batch)) return Outcome::kWriteFailed;
    if (writer.joinable()) writer.join();
    if (write_failed) return Outcome::kWriteFailed;
    try {
      writer = std::jthread(write_batch, &batch);
    } catch (const std::system_error&) {
      write_batch(&batch);  // no thread to be had: write here
    }
    filling ^= 1;
  }
  if (writer.joinable()) writer.join();
  if (write_failed) return Outcome::kWriteFailed;
  if (reader_.failed()) return Outcome::kReadFailed;
  return out.Commit() ? Outcome::kDone : Outcome::kWriteFailed;
}

void ReportOutcome(LineSieve::Outcome outcome, const std::string& path,
                   const std::string& out_path, RunReport& report) {
  switch (outcome) {
    case LineSieve::Outcome::kDone:
      break;
    case LineSieve::Outcome::kReadFailed:
      report.Unreadable(path);
      break;
    case LineSieve::Outcome::kWriteFailed:
      report.Unwritable(out_path);
      break;
    case LineSieve::Outcome::kListFailed:
      break;
  }
}

}  // namespace quarnel
