// ForEachCrLf: finds the CR LF line ends of file content sixteen bytes at a
// time, the one fast path every walk over lines takes; LineStartAfter: where
// a cut of content into whole lines may fall. Pure; any thread.
#ifndef QUARNEL_CORE_LINE_ENDS_H_
#define QUARNEL_CORE_LINE_ENDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/platform/simd.h"

namespace quarnel {

#if QUARNEL_SSE2
// Bit i: q[i] is LF and q[i - 1] is CR, for the sixteen bytes at q; q[-1]
// must be readable.
inline unsigned CrLfMask16(const char* q) {
  const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
      _mm_cmpeq_epi8(at, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(before, _mm_set1_epi8('\r')))));
}
#endif

// Calls f(after) for every CR LF that lies wholly in [from, end), in order,
// where after points just past the LF; stops early when f returns false.
// No byte counts both as an LF and as the next CR, and no CR lies before
// from, so the lines between reported ends never have a negative length even
// when another program changes the bytes while they are scanned.
template <class F>
void ForEachCrLf(const char* from, const char* end, F&& f) {
  const char* q = from;
  if (q < end) ++q;  // an LF at from has its CR before from; q[-1] is content
#if QUARNEL_SSE2
  unsigned carry = 0;  // 1: the byte before q was a reported LF
  while (end - q >= 16) {
    unsigned mask = CrLfMask16(q);
    mask &= ~((mask << 1) | carry);
    carry = (mask >> 15) & 1;
    for (; mask != 0; mask &= mask - 1) {
      if (!f(q + __builtin_ctz(mask) + 1)) return;
    }
    q += 16;
  }
  if (carry != 0 && q < end) ++q;
#endif
  for (; q < end; ++q) {
    if (*q == '\n' && q[-1] == '\r') {
      if (!f(q + 1)) return;
      ++q;  // q itself cannot be the next CR
    }
  }
}

// Position just past the first CR LF whose LF lies at or after `from`, or the
// size when there is none. Any CR LF ends a line, so this is a line start.
inline size_t LineStartAfter(std::string_view text, size_t from) {
  size_t i = from > 1 ? from : 1;
  while (i < text.size()) {
    const void* hit = std::memchr(text.data() + i, '\n', text.size() - i);
    if (hit == nullptr) break;
    const size_t lf = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (text[lf - 1] == '\r') return lf + 1;
    i = lf + 1;
  }
  return text.size();
}

}  // namespace quarnel

#endif  // QUARNEL_CORE_LINE_ENDS_H_
