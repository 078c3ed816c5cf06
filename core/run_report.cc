#include "core/run_report.h"

namespace quarnel {

void RunReport::Show(std::string_view text, std::string_view path) {
  std::string line;
  line.reserve(text.size() + path.size());
  line.append(text);
  line.append(path);
  form_.SetStatus(line);
}

void RunReport::Unreadable(std::string_view path) {
  ++failed_;
  Show(kUnreadable, path);
}

void RunReport::Unwritable(std::string_view path) {
  ++failed_;
  Show(kUnwritable, path);
}

void RunReport::Finish(std::string_view final_text) {
  std::string line(final_text);
  if (failed_ > 0) {
    line += "（有" + std::to_string(failed_) + "个文件出错）";
  }
  form_.SetStatus(line);
}

void RunReport::FinishUnwritten(std::string_view path) {
  ++failed_;
  Finish(std::string(kUnwritable).append(path));
}

void RunReport::FinishUnreadable(std::string_view path) {
  ++failed_;
  Finish(std::string(kUnreadable).append(path));
}

}  // namespace quarnel
