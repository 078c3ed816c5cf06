#include "jobs/filter.h"

#include <string>
#include <vector>

#include "core/line_set.h"
#include "core/text.h"
#include "core/text_buffer.h"

namespace quarnel {

JobResult FilterJob(FormState& form) { return FilterJob(form, SieveOptions()); }

JobResult FilterJob(FormState& form, const SieveOptions& options) {
  RunReport report(form);
  const std::string list_path = form.ReadBoxText(Box::编辑框选择筛选文件);
  report.Show("正在读取 ", list_path);
  TextBuffer list;
  LineSet set;
  if (!LoadLineList(list_path, list, set)) {
    // Filtering against a list we do not have would write wrong files.
    report.Unreadable(list_path);
    return report.result();
  }

  const std::string files = form.ReadBoxText(Box::编辑框添加被筛选文件);
  LineSieve sieve(set, Keep::kListed, options);
  for (std::string_view path_view : SplitFormText(files, kCrLf)) {
    const std::string path(path_view);
    report.Show("正在读取 ", path);
    if (!sieve.Open(path)) {
      report.Unreadable(path);
      continue;
    }
    const std::string out_path = DeriveOutputPath(path, "(筛选).txt");
    report.Show("正在筛选 ", path);
    ReportOutcome(sieve.WriteTo(out_path), path, out_path, report);
  }
  report.Finish("所有文件筛选完成 ");
  return report.result();
}

}  // namespace quarnel
