// The de-duplication of one file through temporary files, for a file whose
// content and set would not fit in the run's memory budget. The output bytes
// are those of DedupWork: every distinct line once, in the order of first
// occurrence, each followed by CR LF.
//
// Three passes, each holding at most about the budget:
//  1. The lines are read in pieces and spread by hash over k runs, each line
//     followed by CR LF; one byte a line records which run took it. Runs and
//     record are temporary files beside the output, which vanish with it.
//  2. Each run in turn is de-duplicated in memory by a set over its text, in
//     its own order, which is file order. Equal lines share a run, so the
//     first occurrence of a line in its run is its first in the file. A bit a
//     line, in a further temporary file, marks the first occurrences.
//  3. The record is read again in file order: each line is taken from its
//     run, and written when its bit is set.
//
// k is chosen from the file's size, its lines and the budget so that a run's
// text and set take half of what pass 2 may hold. A run that comes out larger
// all the same holds many copies of a few lines (distinct lines spread evenly
// over the runs); it is tested in chunks, each against the distinct lines of
// the chunks before it, which are all that is kept of them, so the copies
// cost no memory.
//
// One thread.
#ifndef QUARNEL_JOBS_DEDUP_DISK_H_
#define QUARNEL_JOBS_DEDUP_DISK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/distinct_line_set.h"
#include "core/file_io.h"
#include "core/line_reader.h"
#include "core/progress.h"

namespace quarnel {

// What the disk mode did, for tests.
struct DedupDiskStats {
  int files = 0;   // files that went through the disk
  int runs = 0;    // of the last of them
  int chunks = 0;  // that its runs were tested in; more than runs when a
                   // run did not fit at once
};

// How the disk mode divides a file and its memory.
struct DedupDiskPlan {
  int runs = 1;
  size_t run_buffer = 0;     // each run's writes (pass 1) and reads (pass 3)
  size_t flag_buffer = 0;    // each run's bits, in pass 3
  size_t order_buffer = 0;   // the record of runs
  size_t output_buffer = 0;  // pass 3's output
  uint64_t run_share = 0;    // what a run's text and set may take (pass 2)
};

// The plan for a file of `bytes` bytes and about `lines` lines under
// `budget`, with at most `max_runs` runs (temporary files held at once).
DedupDiskPlan PlanDiskDedup(uint64_t budget, uint64_t bytes, uint64_t lines, int max_runs);

// Where the lines come from: pieces of whole lines in file order, such that
// ForEachLine (core/text.h) on each in turn visits the file's lines.
class DedupPieces {
 public:
  virtual ~DedupPieces() = default;
  // The next piece, valid until the next call; false at the end or on a
  // failure.
  virtual bool Next(std::string_view& piece) = 0;
  virtual bool failed() const = 0;
};

// A file read in pieces of a size that suits the budget.
class DedupFilePieces : public DedupPieces {
 public:
  explicit DedupFilePieces(uint64_t budget);
  bool Open(const std::string& path) { return reader_.Open(path); }
  // The rest of a file already open, after its first bytes `head`.
  bool Continue(InputFile&& in, std::string_view head) {
    return reader_.Continue(std::move(in), head);
  }
  bool Next(std::string_view& piece) override { return reader_.Next(piece); }
  bool failed() const override { return reader_.failed(); }

 private:
  LineChunkReader reader_;
};

// Content already in memory, as one piece.
class DedupViewPieces : public DedupPieces {
 public:
  explicit DedupViewPieces(std::string_view content) : content_(content) {}
  bool Next(std::string_view& piece) override;
  bool failed() const override { return false; }

 private:
  std::string_view content_;
  bool given_ = false;
};

enum class DedupDiskOutcome { kDone, kReadFailed, kWriteFailed, kNoMemory };

// Appends the first occurrences of the lines of `source` to `output` (open,
// not committed). Temporary files are made at `out_path`, the output's
// target. `bytes`: the source's size, 0 when unknown; `lines`: its line
// count when known, else 0 (the first piece tells the line length). Hashes
// lines with set.HashOf and uses the set for each run, empty at the end.
// Counts three times the source's bytes in `progress` (unless null).
// kWriteFailed also when a temporary file cannot be made, written or read
// back.
DedupDiskOutcome DedupOnDisk(DedupPieces& source, uint64_t bytes, uint64_t lines,
                             const std::string& out_path, OutputFile& output,
                             DistinctLineSet& set, uint64_t budget, JobProgress* progress,
                             DedupDiskStats* stats = nullptr);

}  // namespace quarnel

#endif  // QUARNEL_JOBS_DEDUP_DISK_H_
