/*
 * Counts failed files and writes each status line to the form. A failure shows its text and path,
 * then gives the form the reason from core/failure_reason.h, or a fixed fallback when that reason
 * is empty.
 */
#include "core/run_report.h"

#include "core/failure_reason.h"

namespace quarnel {

namespace {

constexpr std::string_view kCannotRead = "cannot be read";
constexpr std::string_view kCannotWrite = "cannot be written";

}  // namespace

RunReport::RunReport(FormState& form) : form_(form) { ClearFailureReason(true); }

void RunReport::Show(std::string_view text, std::string_view path) {
  ClearFailureReason();
  ShowLine(text, path);
}

void RunReport::ShowLine(std::string_view text, std::string_view path) {
  std::string line;
  line.reserve(text.size() + path.size());
  line.append(text);
  line.append(path);
  form_.SetStatus(line);
}

void RunReport::ReportFailure(std::string_view path, std::string_view fallback) {
  const std::string reason = TakeFailureReason();
  form_.ReportFailure(path, reason.empty() ? fallback : reason);
}

void RunReport::Unreadable(std::string_view path) {
  ++failed_;
  ShowLine(kUnreadable, path);
  ReportFailure(path, kCannotRead);
}

void RunReport::Unwritable(std::string_view path) {
  ++failed_;
  ShowLine(kUnwritable, path);
  ReportFailure(path, kCannotWrite);
}

void RunReport::Finish(std::string_view final_text) {
  std::string line(final_text);
  if (failed_ > 0) {
    // With failed_ at 2 and the final text X, the status reads X（有2个文件出错）.
    line += "（有" + std::to_string(failed_) + "个文件出错）";
  }
  form_.SetStatus(line);
}

void RunReport::FinishUnwritten(std::string_view path) {
  ++failed_;
  // The count is raised before Finish, so the final text's tally includes this file.
  Finish(std::string(kUnwritable).append(path));
  ReportFailure(path, kCannotWrite);
}

void RunReport::FinishUnreadable(std::string_view path) {
  ++failed_;
  Finish(std::string(kUnreadable).append(path));
  ReportFailure(path, kCannotRead);
}

}  // namespace quarnel
