#include "core/memory_budget.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <limits>

#include "core/platform/system.h"

namespace quarnel {

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

std::atomic<uint64_t> g_budget{0};  // 0: the default

}  // namespace

uint64_t DefaultMemoryBudget() {
  const uint64_t physical = PhysicalMemory();
  const uint64_t budget = physical == 0 ? kGiB : std::max<uint64_t>(64 * kMiB, physical / 2);
  // Under a limit on the address space or the data (ulimit -v, -d), half of
  // what is left: the other half for the program, its threads' stacks and
  // the system's allocator, which reserve address space by the tens of
  // megabytes.
  const uint64_t left = MemoryLimitLeft();
  return left == UINT64_MAX ? budget : std::clamp<uint64_t>(left / 2, kLeastMemoryBudget, budget);
}

uint64_t MemoryBudget() {
  const uint64_t set = g_budget.load(std::memory_order_relaxed);
  return set != 0 ? set : DefaultMemoryBudget();
}

void SetMemoryBudget(uint64_t bytes) { g_budget.store(bytes, std::memory_order_relaxed); }

std::optional<uint64_t> ParseMemorySize(std::string_view text) {
  size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++i;
  }
  if (i == 0) return std::nullopt;
  std::string_view unit = text.substr(i);
  int shift = 0;
  if (!unit.empty()) {
    switch (std::toupper(static_cast<unsigned char>(unit[0]))) {
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      case 'T': shift = 40; break;
      case 'B': shift = -1; break;
      default: return std::nullopt;
    }
    unit.remove_prefix(1);
    if (shift == -1) {
      shift = 0;
      if (!unit.empty()) return std::nullopt;  // "B" stands alone
    } else if (unit == "B" || unit == "b" || unit == "iB" || unit == "ib") {
      unit = {};
    }
    if (!unit.empty()) return std::nullopt;
  }
  if (value == 0 || value > (std::numeric_limits<uint64_t>::max() >> shift)) return std::nullopt;
  return value << shift;
}

ScopedMemoryBudget::ScopedMemoryBudget(uint64_t bytes)
    : previous_(g_budget.exchange(bytes, std::memory_order_relaxed)) {}

ScopedMemoryBudget::~ScopedMemoryBudget() {
  g_budget.store(previous_, std::memory_order_relaxed);
}

}  // namespace quarnel
