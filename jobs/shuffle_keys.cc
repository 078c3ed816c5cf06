#include "jobs/shuffle_keys.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace quarnel {

namespace {

// Below this many lines a run is put in order by insertion.
constexpr size_t kInsertionLines = 24;

void InsertionSort(KeyedLine* lines, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    const KeyedLine line = lines[i];
    size_t j = i;
    for (; j > 0 && KeyedBefore(line, lines[j - 1]); --j) lines[j] = lines[j - 1];
    lines[j] = line;
  }
}

}  // namespace

void SortKeyedLines(KeyedLine* lines, KeyedLine* scratch, size_t n, int known_bits) {
  if (n <= kInsertionLines) {
    InsertionSort(lines, n);
    return;
  }
  // The keys are uniform, so a counting sort by about log2(n) more bits
  // leaves runs of one or two lines; one pass of insertion over the whole
  // then finishes them all, moving no line out of its run.
  const int bits = std::min({static_cast<int>(std::bit_width(n)) - 1, 16, 64 - known_bits});
  if (bits <= 0) {  // all 64 bits equal: only the places differ
    std::sort(lines, lines + n, KeyedBefore);
    return;
  }
  const int shift = 64 - known_bits - bits;
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  std::vector<size_t> ends(size_t{1} << bits, 0);
  for (size_t i = 0; i < n; ++i) ++ends[(lines[i].key >> shift) & mask];
  size_t sum = 0;
  for (size_t& end : ends) {
    sum += end;
    end = sum - end;  // for now the start
  }
  for (size_t i = 0; i < n; ++i) scratch[ends[(lines[i].key >> shift) & mask]++] = lines[i];
  std::copy(scratch, scratch + n, lines);
  // Runs much longer than the rest (keys with many ties) go deeper first.
  size_t start = 0;
  for (const size_t end : ends) {
    if (end - start > kInsertionLines) {
      SortKeyedLines(lines + start, scratch + start, end - start, known_bits + bits);
    }
    start = end;
  }
  InsertionSort(lines, n);
}

}  // namespace quarnel
