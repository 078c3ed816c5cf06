// The shuffle's order: every line gets a 64-bit key, a strong mix of the
// file's seed and the line's byte offset, and the lines go out by increasing
// key (lines with equal keys by their place in the file). The keys behave as
// independent uniform draws, so every order is equally likely; and since a
// key needs nothing but the seed and the offset, the order is the same
// whether the lines are sorted in memory or first dealt into piles on disk by
// the top bits of their keys. Pure; any thread.
#ifndef QUARNEL_JOBS_SHUFFLE_KEYS_H_
#define QUARNEL_JOBS_SHUFFLE_KEYS_H_

#include <cstddef>
#include <cstdint>

#include "core/line_ends.h"

namespace quarnel {

// SplitMix64's output at position `offset` of the stream that `seed` starts:
// a bijective mix whose outputs pass the usual statistical batteries.
inline uint64_t ShuffleKey(uint64_t seed, uint64_t offset) {
  uint64_t z = seed + (offset + 1) * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A line to be put in order: its key, and where it is (an offset, or a place
// that grows with the offset, so that it also breaks ties).
struct KeyedLine {
  uint64_t key;
  uint64_t at;
};

inline bool KeyedBefore(const KeyedLine& a, const KeyedLine& b) {
  return a.key != b.key ? a.key < b.key : a.at < b.at;
}

// Sorts n lines by key, then place. Every key shares its top `known_bits`
// bits, which the sort does not look at again. `scratch` has room for n.
void SortKeyedLines(KeyedLine* lines, KeyedLine* scratch, size_t n, int known_bits);

// Just past the CR LF that ends the line starting at p: the first CR LF
// whose LF lies after p (an LF at p has no CR of this line before it); end
// when there is none.
inline const char* PastLineEnd(const char* p, const char* end) {
  const char* past = end;
  ForEachCrLf(p, end, [&past](const char* after) {
    past = after;
    return false;
  });
  return past;
}

}  // namespace quarnel

#endif  // QUARNEL_JOBS_SHUFFLE_KEYS_H_
