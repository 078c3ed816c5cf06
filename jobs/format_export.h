// The format export job: rewrites every line of each listed file as a chosen
// selection of its fields, in a chosen order, A.txt giving A(替换后).txt
// beside it. Every input line gives exactly one output line ending in CR LF.
// Streams: memory does not grow with the file. The output replaces its
// target atomically.
//
// Fields are cut at the import separator by the form-text rule (a trailing
// separator adds no field, an empty line has none), matching only where a
// character of the file's own encoding starts: a file that is valid UTF-8 as
// a whole is stepped as UTF-8, any other as GBK, with the separators as typed
// converted to GBK for it.
#ifndef QUARNEL_JOBS_FORMAT_EXPORT_H_
#define QUARNEL_JOBS_FORMAT_EXPORT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/form_state.h"
// Utf8ToGbk: a separator typed into the window, for files that are not UTF-8.
#include "core/platform/system.h"
#include "core/run_report.h"
#include "core/text.h"

namespace quarnel {

inline constexpr std::string_view kOrderHasIllegalCharacter =
    "参数导出顺序设置包含非法字符";
inline constexpr std::string_view kOrderIsEmpty = "参数导出顺序设置不能为空";

// The checks at the click of 按钮替换并导出, on 编辑框参数导出顺序: a character
// other than 0-9 and the comma, then an empty order. Any thread.
std::optional<std::string> CheckExportOrder(FormState& form);

// Reads 编辑框被替换文件, the two separator boxes and the order; runs on a job
// thread (or the command line's own thread).
JobResult FormatExportJob(FormState& form);

// The job's field cut, exposed for tests: the first `limit` fields of line
// cut at sep, exactly as SplitFormText cuts them, into a reused vector. sep
// is not empty. With kUtf8 both line and sep must be valid UTF-8 (the job
// checks the file and the separator once, not every line).
void CutFields(std::string_view line, std::string_view sep, Encoding enc,
               size_t limit, std::vector<std::string_view>& fields);

}  // namespace quarnel

#endif  // QUARNEL_JOBS_FORMAT_EXPORT_H_
