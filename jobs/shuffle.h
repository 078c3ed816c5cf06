// The shuffle job: writes the lines of each listed file in a uniformly random
// order, A.txt giving A(打乱).txt beside it, every line followed by CR LF.
// Each line gets a random key and the lines go out in key order
// (jobs/shuffle_keys.h): in memory, a range of keys at a time, when the file
// fits in the run's memory budget, else through piles on disk
// (jobs/shuffle_piles.h), with the same bytes. The output replaces its target
// atomically.
#ifndef QUARNEL_JOBS_SHUFFLE_H_
#define QUARNEL_JOBS_SHUFFLE_H_

#include <cstdint>

#include "core/form_state.h"
#include "core/run_report.h"
#include "jobs/shuffle_piles.h"

namespace quarnel {

// The run's random numbers: xoshiro256** (64-bit outputs) with unbiased
// bounded draws. One per run, used by one thread.
class ShuffleRandom {
 public:
  // A reproducible sequence for the seed.
  explicit ShuffleRandom(uint64_t seed);
  // A sequence that differs from run to run: the millisecond tick count plus
  // a process-wide seed step that changes at every call (so two runs in the
  // same millisecond differ too), mixed with the system's random device.
  static ShuffleRandom Fresh();

  uint64_t Next();
  // Uniform in [0, bound); bound > 0. Multiplies instead of dividing, and
  // rejects the few outputs that would favour some results.
  uint64_t Below(uint64_t bound);

 private:
  uint64_t s_[4];
};

// Reads 编辑框打乱; runs on a job thread (or the command line's own thread).
JobResult ShuffleJob(FormState& form);

// The same run with the order fixed by seed: the command line's --seed and
// the tests, which may ask how the files were put in order.
JobResult ShuffleJobWithSeed(FormState& form, uint64_t seed, ShuffleStats* stats = nullptr);

}  // namespace quarnel

#endif  // QUARNEL_JOBS_SHUFFLE_H_
