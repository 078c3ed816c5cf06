// What the merge tests share with merge_posix_test.cc.
#ifndef QUARNEL_TESTS_MERGE_TEST_H_
#define QUARNEL_TESTS_MERGE_TEST_H_

#include <string_view>

namespace quarnel {

// The merge's final status text.
inline constexpr std::string_view kDone = "合并完成，合并内容已写到\"合并.txt\"";

}  // namespace quarnel

#endif  // QUARNEL_TESTS_MERGE_TEST_H_
