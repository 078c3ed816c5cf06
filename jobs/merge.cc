#include "jobs/merge.h"

#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/progress.h"
#include "core/text.h"

namespace quarnel {

JobResult MergeJob(FormState& form) {
  RunReport report(form);
  JobProgress progress;
  const std::string list = form.ReadBoxText(Box::编辑框合并);
  const std::vector<std::string_view> paths = SplitFormText(list, kCrLf);
  progress.PlanFiles(paths);
  const std::string out_path(kMergeOutputName);

  OutputFile out;
  if (!out.Open(out_path)) {
    report.FinishUnwritten(out_path);
    return report.result();
  }
  for (std::string_view path_view : paths) {
    progress.StartFile();
    const std::string path(path_view);
    report.Show("正在添加文件 ", path);
    InputFile in;
    in.CountReadsIn(&progress);
    if (!in.Open(path)) {
      report.Unreadable(path);
      continue;
    }
    const uint64_t before = out.bytes_written();
    bool read_failed = false;
    if (!out.CopyFrom(in, read_failed)) {
      if (read_failed) {
        report.Unreadable(path);  // what it gave was taken back out
        continue;
      }
      break;  // the output failed; Commit reports it
    }
    // Every file ends with a line break before the next one follows; an
    // empty file contributes one empty line.
    bool needs_break = true;
    if (out.bytes_written() > before) {
      const std::optional<char> last = out.LastByte();
      if (!last) break;  // the output failed; Commit reports it
      needs_break = *last != '\n' && *last != '\r';
    }
    if (needs_break && !out.Write(kCrLf)) break;
  }
  if (!out.Commit()) {
    report.FinishUnwritten(out_path);
    return report.result();
  }
  report.Finish("合并完成，合并内容已写到\"合并.txt\"");
  return report.result();
}

}  // namespace quarnel
