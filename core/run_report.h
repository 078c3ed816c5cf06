// RunReport: a job run's status texts and its tally of failed files. A file
// that cannot be read shows "无法读取 " and its path, one that cannot be
// written "无法写入 " and its path; the final text gains "（有N个文件出错）"
// when any file failed. Each failure also goes to the form's ReportFailure
// with the path and the reason the system gave (core/failure_reason.h), or a
// plain one where none is known. Belongs to the job's thread.
#ifndef QUARNEL_CORE_RUN_REPORT_H_
#define QUARNEL_CORE_RUN_REPORT_H_

#include <string>
#include <string_view>

#include "core/failure_reason.h"
#include "core/form_state.h"

namespace quarnel {

inline constexpr std::string_view kUnreadable = "无法读取 ";
inline constexpr std::string_view kUnwritable = "无法写入 ";

// What a finished run tells its caller (the command line's exit status).
struct JobResult {
  int failed_files = 0;
  bool ok() const { return failed_files == 0; }
};

class RunReport {
 public:
  // Forgets reasons noted before the run: they belong to no file of it.
  explicit RunReport(FormState& form);

  // Shows text followed by path. A new step: reasons this thread noted
  // before it are forgotten.
  void Show(std::string_view text, std::string_view path = {});
  void Unreadable(std::string_view path);
  void Unwritable(std::string_view path);
  // Shows the run's final text, with the failure count when a file failed.
  void Finish(std::string_view final_text);
  // For a run whose last file could not be written, or read: its final text
  // is "无法写入 " or "无法读取 " and the path instead of the success text.
  void FinishUnwritten(std::string_view path);
  void FinishUnreadable(std::string_view path);

  int failed() const { return failed_; }
  JobResult result() const { return JobResult{failed_}; }

 private:
  void ShowLine(std::string_view text, std::string_view path);
  // Passes path and the reason noted for it (else fallback) to the form.
  void ReportFailure(std::string_view path, std::string_view fallback);

  FormState& form_;
  int failed_ = 0;
};

}  // namespace quarnel

#endif  // QUARNEL_CORE_RUN_REPORT_H_
