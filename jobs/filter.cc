#include "jobs/filter.h"

#include <string>
#include <vector>

#include "core/progress.h"
#include "core/text.h"
#include "core/text_buffer.h"

namespace quarnel {

JobResult FilterJob(FormState& form) { return FilterJob(form, SieveOptions()); }

JobResult FilterJob(FormState& form, const SieveOptions& options) {
  RunReport report(form);
  JobProgress progress;
  const std::string list_path = form.ReadBoxText(Box::编辑框选择筛选文件);
  // The files' list is read once the list file is in, so their work is
  // planned then.
  progress.PlanFiles({list_path});
  progress.StartFile();
  report.Show("正在读取 ", list_path);
  SieveList list;
  if (!list.Load(list_path, options, &progress)) {
    // Filtering against a list we do not have would write wrong files.
    report.Unreadable(list_path);
    return report.result();
  }

  const std::string files = form.ReadBoxText(Box::编辑框添加被筛选文件);
  LineSieve sieve(list, Keep::kListed, options);
  sieve.CountReadsIn(&progress);
  const std::vector<std::string_view> paths = SplitFormText(files, kCrLf);
  progress.PlanFiles(paths, sieve.passes());
  for (std::string_view path_view : paths) {
    progress.StartFile();
    const std::string path(path_view);
    report.Show("正在读取 ", path);
    if (!sieve.Open(path)) {
      report.Unreadable(path);
      continue;
    }
    const std::string out_path = DeriveOutputPath(path, "(筛选).txt");
    report.Show("正在筛选 ", path);
    const LineSieve::Outcome outcome = sieve.WriteTo(out_path);
    if (outcome == LineSieve::Outcome::kListFailed) {
      // The list was read at the start but not again: nothing more is right.
      report.Unreadable(list_path);
      return report.result();
    }
    ReportOutcome(outcome, path, out_path, report);
  }
  report.Finish("所有文件筛选完成 ");
  return report.result();
}

}  // namespace quarnel
