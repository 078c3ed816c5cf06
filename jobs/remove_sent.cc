#include "jobs/remove_sent.h"

#include <string>
#include <vector>

#include "core/progress.h"
#include "core/text.h"
#include "core/text_buffer.h"

namespace quarnel {

JobResult RemoveSentJob(FormState& form) {
  return RemoveSentJob(form, SieveOptions());
}

JobResult RemoveSentJob(FormState& form, const SieveOptions& options) {
  RunReport report(form);
  JobProgress progress;
  const std::string list_path = form.ReadBoxText(Box::编辑框选择已发名单文件);
  // The files' list is read once the list file is in, so their work is
  // planned then.
  progress.PlanFiles({list_path});
  progress.StartFile();
  report.Show("正在读取 ", list_path);
  SieveList list;
  if (!list.Load(list_path, options, &progress)) {
    // Without the sent list every line would go out again.
    report.Unreadable(list_path);
    return report.result();
  }

  const std::string files = form.ReadBoxText(Box::编辑框添加已发被筛选文件);
  LineSieve sieve(list, Keep::kUnlisted, options);
  sieve.CountReadsIn(&progress);
  const std::vector<std::string_view> paths = SplitFormText(files, kCrLf);
  progress.PlanFiles(paths, sieve.passes());
  for (std::string_view path_view : paths) {
    progress.StartFile();
    const std::string path(path_view);
    report.Show("正在去已发 ", path);
    const std::string out_path = DeriveOutputPath(path, "(去掉已发).txt");
    if (!sieve.Open(path)) {
      report.Unreadable(path);
      continue;
    }
    const LineSieve::Outcome outcome = sieve.WriteTo(out_path);
    if (outcome == LineSieve::Outcome::kListFailed) {
      // The list was read at the start but not again: nothing more is right.
      report.Unreadable(list_path);
      return report.result();
    }
    ReportOutcome(outcome, path, out_path, report);
  }
  report.Finish("所有文件去掉已发完成 ");
  return report.result();
}

}  // namespace quarnel
