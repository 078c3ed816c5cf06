#include "core/failure_reason.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace quarnel {

namespace {

// A reason in place, so that noting one needs no memory. id 0: none.
struct Noted {
  uint64_t id = 0;
  size_t size = 0;
  char text[160];

  void Set(uint64_t new_id, std::string_view reason) {
    size_t n = reason.size() < sizeof text ? reason.size() : sizeof text;
    // Not inside a UTF-8 sequence.
    if (n < reason.size()) {
      while (n > 0 && (static_cast<unsigned char>(reason[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(text, reason.data(), n);
    size = n;
    id = new_id;
  }
  std::string Take() {
    id = 0;
    return std::string(text, size);
  }
};

thread_local Noted t_noted;

struct Latest {
  std::mutex mu;
  Noted noted;
};

Latest& ProcessLatest() {
  static auto* latest = new Latest;  // never freed: threads may note at exit
  return *latest;
}

std::atomic<uint64_t> g_next_id{1};
// Reasons noted before this id are forgotten on every thread: a thread that
// noted one and never had it taken must not give it to a later run.
std::atomic<uint64_t> g_first_kept_id{1};

}  // namespace

void NoteFailure(std::string_view reason) noexcept {
  const uint64_t id = g_next_id.fetch_add(1, std::memory_order_relaxed);
  t_noted.Set(id, reason);
  Latest& latest = ProcessLatest();
  std::lock_guard<std::mutex> lock(latest.mu);
  latest.noted.Set(id, reason);
}

std::string TakeFailureReason() {
  Latest& latest = ProcessLatest();
  std::lock_guard<std::mutex> lock(latest.mu);
  if (t_noted.id != 0 && t_noted.id >= g_first_kept_id.load(std::memory_order_relaxed)) {
    // The same failure must not be given again to another report.
    if (latest.noted.id == t_noted.id) latest.noted.id = 0;
    return t_noted.Take();
  }
  if (latest.noted.id != 0 && latest.noted.id >= g_first_kept_id.load(std::memory_order_relaxed)) {
    return latest.noted.Take();
  }
  return {};
}

void ClearFailureReason(bool clear_all) noexcept {
  Latest& latest = ProcessLatest();
  std::lock_guard<std::mutex> lock(latest.mu);
  if (clear_all) {
    latest.noted.id = 0;
    g_first_kept_id.store(g_next_id.load(std::memory_order_relaxed), std::memory_order_relaxed);
  } else if (latest.noted.id == t_noted.id) {
    latest.noted.id = 0;
  }
  t_noted.id = 0;
}

}  // namespace quarnel
