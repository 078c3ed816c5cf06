// What the shuffle tests share with shuffle_posix_test.cc.
#ifndef QUARNEL_TESTS_SHUFFLE_TEST_H_
#define QUARNEL_TESTS_SHUFFLE_TEST_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace quarnel {

// The lines of content in sorted order: what a shuffle keeps.
inline std::vector<std::string> SortedLines(std::string_view content) {
  std::vector<std::string> lines;
  for (std::string_view line : SplitLines(content)) lines.emplace_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace quarnel

#endif  // QUARNEL_TESTS_SHUFFLE_TEST_H_
