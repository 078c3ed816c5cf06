// DoubleKeeping: the one way the disk modes' readers make room for a line or
// record longer than their buffer. Any thread.
#ifndef QUARNEL_JOBS_GROW_BUFFER_H_
#define QUARNEL_JOBS_GROW_BUFFER_H_

#include <cstddef>
#include <cstring>
#include <memory>

namespace quarnel {

// Replaces buf, of cap bytes, with one twice as large that starts with buf's
// first `keep` bytes. Throws std::bad_alloc, leaving buf as it was, when
// memory is short.
inline void DoubleKeeping(std::unique_ptr<char[]>& buf, size_t& cap, size_t keep) {
  std::unique_ptr<char[]> bigger(new char[cap * 2]);
  std::memcpy(bigger.get(), buf.get(), keep);
  buf = std::move(bigger);
  cap *= 2;
}

}  // namespace quarnel

#endif  // QUARNEL_JOBS_GROW_BUFFER_H_
