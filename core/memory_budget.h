// The memory budget of a run: how much memory a job may hold for its tables
// and buffers before it works through temporary files on disk instead. By
// default half the machine's physical memory, which leaves room for the rest
// of the system, or half what a memory limit leaves; the command line's
// --memory sets it. A job reads the budget once, at its start.
//
// Any thread.
#ifndef QUARNEL_CORE_MEMORY_BUDGET_H_
#define QUARNEL_CORE_MEMORY_BUDGET_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel {

// The least budget a user may set: below it the work through temporary
// files takes so many small steps that its time grows with the square of
// the file's size.
inline constexpr uint64_t kLeastMemoryBudget = uint64_t{1} << 20;

// The budget in bytes for runs starting now.
uint64_t MemoryBudget();
// Sets the budget for every later run; 0 goes back to the default.
void SetMemoryBudget(uint64_t bytes);
// Half the physical memory (at least 64 MiB; 1 GiB where the system does not
// say how much it has), and at most half of what the process's memory limits
// leave it when it asks.
uint64_t DefaultMemoryBudget();

// A size as typed: a whole number of bytes with an optional suffix K, M, G or
// T (powers of 1024; a trailing B or iB is allowed: 512M, 512MiB, 4G, 4096).
// Nothing for anything else, zero, or a size beyond 2^64.
std::optional<uint64_t> ParseMemorySize(std::string_view text);

// For tests: the budget while the object lives.
class ScopedMemoryBudget {
 public:
  explicit ScopedMemoryBudget(uint64_t bytes);
  ~ScopedMemoryBudget();
  ScopedMemoryBudget(const ScopedMemoryBudget&) = delete;
  ScopedMemoryBudget& operator=(const ScopedMemoryBudget&) = delete;

 private:
  uint64_t previous_;
};

}  // namespace quarnel

#endif  // QUARNEL_CORE_MEMORY_BUDGET_H_
