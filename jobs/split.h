// The split job: cuts each listed file into consecutive pieces of N lines,
// A.txt giving A(分割1).txt, A(分割2).txt, ... beside it; every piece but the
// last holds N lines, each line followed by CR LF. Streams: memory does not
// grow with the file. Each piece replaces its target atomically.
#ifndef QUARNEL_JOBS_SPLIT_H_
#define QUARNEL_JOBS_SPLIT_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/form_state.h"
#include "core/run_report.h"

namespace quarnel {

inline constexpr std::string_view kSplitLengthRefusal =
    "分割长度必须是大于0的整数";

// The check at the click of 按钮分割: refuses a piece length (编辑框分割长度)
// below 1 or above 2147483647. Any thread.
std::optional<std::string> CheckSplitLength(FormState& form);

// Reads 编辑框分割 and 编辑框分割长度; runs on a job thread (or the command
// line's own thread).
JobResult SplitJob(FormState& form);

}  // namespace quarnel

#endif  // QUARNEL_JOBS_SPLIT_H_
