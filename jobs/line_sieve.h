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
#ifndef QUARNEL_JOBS_LINE_SIEVE_H_
#define QUARNEL_JOBS_LINE_SIEVE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "core/line_reader.h"
#include "core/line_set.h"
#include "core/run_report.h"
#include "core/text_buffer.h"

namespace quarnel {

// Tunables; the defaults suit big files, tests shrink them to make small
// inputs cross piece and part boundaries.
struct SieveOptions {
  // Usual size of a piece. Small enough that a piece is still in the cache
  // when the threads test it, large enough that starting them is cheap.
  size_t chunk_bytes = size_t{4} << 20;
  int threads = 0;                        // parts per piece; 0: one per core
  size_t min_part_bytes = size_t{1} << 20;  // smaller pieces stay on one thread
};

// Which lines a sieve keeps.
enum class Keep {
  kListed,    // the filter job: lines found in the set
  kUnlisted,  // the remove-sent job: lines not found in the set
};

// Loads the list file into `list` and makes `set` hold every line of it,
// counting the bytes read in `progress` unless that is null. False when the
// file cannot be read or the set cannot be had in memory.
bool LoadLineList(const std::string& path, TextBuffer& list, LineSet& set,
                  JobProgress* progress = nullptr);

class LineSieve {
 public:
  enum class Outcome { kDone, kReadFailed, kWriteFailed };

  // set must stay built and alive while the sieve runs.
  LineSieve(const LineSet& set, Keep keep, const SieveOptions& options = {});

  // Opens an input; false when it cannot be read.
  bool Open(const std::string& path);
  // Counts the bytes read of this input and the next ones in `progress`.
  void CountReadsIn(JobProgress* progress) { reader_.CountReadsIn(progress); }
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

  const LineSet& set_;
  const bool keep_listed_;
  const size_t min_part_bytes_;
  const int threads_;
  LineChunkReader reader_;
  Batch batches_[2];  // one being filled while the other is written
};

// Tells the run what became of one file: an input that failed part-way is
// unreadable, an output that could not be written unwritable.
void ReportOutcome(LineSieve::Outcome outcome, const std::string& path,
                   const std::string& out_path, RunReport& report);

}  // namespace quarnel

#endif  // QUARNEL_JOBS_LINE_SIEVE_H_
