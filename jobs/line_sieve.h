// The engine that the filter and remove-sent jobs share: a list file loaded
// into a LineSet, and a sieve that streams each listed file through the set
// and writes the lines it keeps, in input order, each followed by CR LF.
//
// A file is read in large pieces of whole lines; the lines of a piece are
// tested on all cores at once (the piece is cut at CR LFs into one part per
// thread, and each thread gathers its kept lines in its own buffer). While
// one piece is tested, the buffers of the piece before are written, in order,
// by a writer thread. Memory stays near three pieces, whatever the file's
// size. A sieve belongs to one job thread; the threads it starts end before
// WriteTo returns.
//
// A list whose set would not fit in the run's memory budget is sieved
// through temporary files instead (jobs/sieve_disk.h), with the same output.
#ifndef QUARNEL_JOBS_LINE_SIEVE_H_
#define QUARNEL_JOBS_LINE_SIEVE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/line_reader.h"
#include "core/line_set.h"
#include "core/run_report.h"
#include "core/text_buffer.h"
#include "jobs/sieve_disk.h"

namespace quarnel {

// Tunables; the defaults suit big files, tests shrink them to make small
// inputs cross piece and part boundaries.
struct SieveOptions {
  // Usual size of a piece. Small enough that a piece is still in the cache
  // when the threads test it, large enough that starting them is cheap.
  size_t chunk_bytes = size_t{4} << 20;
  int threads = 0;                        // parts per piece; 0: one per core
  size_t min_part_bytes = size_t{1} << 20;  // smaller pieces stay on one thread
  // The hash that cuts a list and its inputs into partitions on disk; null
  // for the usual one. Tests pass poor ones to make partitions lopsided.
  LineSet::HashFn partition_hash = nullptr;
  SieveStats* stats = nullptr;  // filled in when not null
};

// Which lines a sieve keeps.
enum class Keep {
  kListed,    // the filter job: lines found in the set
  kUnlisted,  // the remove-sent job: lines not found in the set
};

// The list a run sieves with: in memory when its set fits in the run's
// memory budget (read once, at the start of the run), else to be
// partitioned on disk at the first output.
class SieveList {
 public:
  SieveList() = default;
  SieveList(const SieveList&) = delete;
  SieveList& operator=(const SieveList&) = delete;

  // Reads the list file, counting the bytes in `progress` unless that is
  // null. False when it cannot be read, or its set cannot be had.
  bool Load(const std::string& path, const SieveOptions& options,
            JobProgress* progress = nullptr);

  bool on_disk() const { return disk_ != nullptr; }
  const LineSet& set() const { return set_; }
  ListOnDisk* disk() { return disk_.get(); }

 private:
  TextBuffer text_;
  LineSet set_;
  std::unique_ptr<ListOnDisk> disk_;
};

class LineSieve {
 public:
  using Outcome = SieveOutcome;

  // set must stay built and alive while the sieve runs.
  LineSieve(const LineSet& set, Keep keep, const SieveOptions& options = {});
  // The same for a loaded list, in memory or on disk.
  LineSieve(SieveList& list, Keep keep, const SieveOptions& options = {});

  // How many times the work reads the bytes of an input.
  uint64_t passes() const { return disk_ != nullptr ? 3 : 1; }
  // Opens an input; false when it cannot be read.
  bool Open(const std::string& path);
  // Counts the bytes read of this input and the next ones in `progress`.
  void CountReadsIn(JobProgress* progress) {
    reader_.CountReadsIn(progress);
    in_.CountReadsIn(progress);
    progress_ = progress;
  }
  // Sieves the opened input into out_path, which is replaced only when the
  // whole input was read and the whole output written.
  Outcome WriteTo(const std::string& out_path);

 private:
  static constexpr int kMaxThreads = 16;

  // The kept lines of one piece, one buffer per part, in order.
  struct Batch {
    std::vector<TextBuffer> parts;  // reused from piece to piece
    size_t used = 0;
  };

  void SievePart(std::string_view part, TextBuffer& out) const;
  // Sieves a piece into batch; false when out of memory.
  bool SievePiece(std::string_view piece, Batch& batch);
  Outcome WriteOnDisk(const std::string& out_path);

  const LineSet& set_;
  const bool keep_listed_;
  const size_t min_part_bytes_;
  const int threads_;
  LineChunkReader reader_;
  Batch batches_[2];  // one being filled while the other is written
  // The disk mode's: the list, the input and its path.
  ListOnDisk* const disk_ = nullptr;
  const size_t chunk_bytes_;
  InputFile in_;
  std::string path_;
  JobProgress* progress_ = nullptr;
};

// Tells the run what became of one file: an input that failed part-way is
// unreadable, an output that could not be written unwritable. kListFailed is
// the job's to report: it ends the run.
void ReportOutcome(LineSieve::Outcome outcome, const std::string& path,
                   const std::string& out_path, RunReport& report);

}  // namespace quarnel

#endif  // QUARNEL_JOBS_LINE_SIEVE_H_
