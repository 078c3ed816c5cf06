// The shuffle of a file larger than the memory budget. The input is read
// once, as a stream, and every line is dealt into a pile on disk by the top
// bits of its key (jobs/shuffle_keys.h); then each pile in turn is read back,
// sorted by key in memory and written out. A pile too large for the budget
// is dealt again by the next bits of the keys. The output bytes are those of
// the in-memory shuffle with the same seed, however many piles there are.
//
// The piles live in one temporary file beside the output, without a name, so
// that nothing is left behind whatever ends the run. The job's thread only.
#ifndef QUARNEL_JOBS_SHUFFLE_PILES_H_
#define QUARNEL_JOBS_SHUFFLE_PILES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/file_io.h"
#include "core/progress.h"

namespace quarnel {

enum class PileOutcome { kDone, kReadFailed, kWriteFailed };

// How a file was put in order, for tests.
struct ShuffleStats {
  uint64_t passes = 0;       // in memory: walks that each wrote a range of keys
  uint64_t piles = 0;        // on disk: piles with lines, each written in one go
  uint64_t dealt_again = 0;  // on disk: piles too large, dealt into more piles
};

struct PileRun {
  uint64_t seed;    // of the file's keys
  uint64_t budget;  // bytes of memory
  std::string target;
  OutputFile* out;  // open at target
  JobProgress* progress;
  ShuffleStats* stats;  // may be null
};

// Shuffles the content made of `loaded` followed by what is left to read of
// `rest` (null: nothing) into run.out, not committed; every line ends with
// CR LF there. `release_loaded` is called once `loaded` is dealt, so that its
// memory is back before the piles are read; it gives false when what was
// dealt is not to be used (the mapped file changed). `size_hint` is the
// content's expected size, 0 when unknown. Gives kReadFailed when `rest`
// fails or release_loaded refuses, kWriteFailed when the output or the
// piles' file cannot be written.
PileOutcome ShuffleThroughPiles(std::string_view loaded,
                                const std::function<bool()>& release_loaded, InputFile* rest,
                                uint64_t size_hint, const PileRun& run);

}  // namespace quarnel

#endif  // QUARNEL_JOBS_SHUFFLE_PILES_H_
