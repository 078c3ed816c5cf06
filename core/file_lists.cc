/*
 * Implements the list boxes' fill and clear buttons over FormState and the dialog. It also holds
 * the start rules: a table, indexed by JobKind, that names each start button and up to two boxes
 * whose hint marker must be gone before the job may start.
 */
#include "core/file_lists.h"

#include "core/text.h"
#include "core/thread_services.h"

namespace quarnel {

namespace {

constexpr std::string_view kListMarker = "注：此处仅显示文件名，不显示文件内容";

}  // namespace

std::string_view FillMarker(Box box) {
  // The export box is recognised by its hint's first line. Each other multi-file box's hint
  // contains the shared marker line.
  if (box == Box::编辑框被替换文件) {
    return "指定格式文本导出，可以同时添加多个文件\r\n";
  }
  return kListMarker;
}

void AddFileToList(FormState& form, ChooseInputFile& dialog, Box box,
                   std::string_view marker) {
  const std::optional<std::string> path = dialog.Choose();
  if (!path) return;
  std::string text = form.ReadBoxText(box);
  // While the hint is present, the first choice wipes the whole text, including anything typed,
  // before appending.
  if (ContainsText(text, marker)) {
    text.clear();
    form.SetBoxText(box, text);
  }
  // Listed already means: one whole entry equals the path. A plain search
  // would take /data/B.txt as listed when /mnt/data/B.txt is.
  const std::string entry = *path + std::string(kCrLf);
  // The start is tested on its own because the first entry has no CR LF before it.
  if (text.starts_with(entry) ||
      ContainsText(text, std::string(kCrLf) + entry)) {
    return;
  }
  form.AppendBoxText(box, entry);
}

void SelectSingleFile(FormState& form, ChooseInputFile& dialog, Box box) {
  const std::optional<std::string> path = dialog.Choose();
  if (path) form.SetBoxText(box, *path);
}

void ClearFileList(FormState& form, Box box) { form.SetBoxText(box, ""); }

// Read by StartRuleFor at the JobKind's position, so the rows must stay in enum order. With
// test_count 1, the second test is unused.
const std::array<StartRule, kJobCount> kStartRules = {{
    {JobKind::kFilter, "按钮筛选",
     {{{Box::编辑框选择筛选文件, "筛选文件只能选一个\r\n"},
       {Box::编辑框添加被筛选文件, "被筛选文件可以有多个\r\n"}}},
     2},
    {JobKind::kRemoveSent, "按钮去掉已发",
     {{{Box::编辑框选择已发名单文件, "已发名单文件只能选一个\r\n"},
       {Box::编辑框添加已发被筛选文件, "被筛选文件可以有多个\r\n"}}},
     2},
    {JobKind::kSplit, "按钮分割", {{{Box::编辑框分割, "每次导入一个文件\r\n"}}}, 1},
    {JobKind::kMerge, "按钮合并", {{{Box::编辑框合并, kListMarker}}}, 1},
    {JobKind::kExport, "按钮替换并导出",
     {{{Box::编辑框被替换文件, "指定格式文本导出，可以同时添加多个文件\r\n"}}},
     1},
    {JobKind::kDedup, "按钮去重复",
     {{{Box::编辑框去重复, "可以添加多个文件，去除每个文件重复内容"}}}, 1},
    {JobKind::kShuffle, "按钮打乱", {{{Box::编辑框打乱, kListMarker}}}, 1},
}};

const StartRule& StartRuleFor(JobKind job) {
  return kStartRules[static_cast<int>(job)];
}

bool HintStillShown(FormState& form, JobKind job) {
  const StartRule& rule = StartRuleFor(job);
  for (int i = 0; i < rule.test_count; ++i) {
    const MarkerTest& test = rule.tests[i];
    if (ContainsText(form.ReadBoxText(test.box), test.marker)) return true;
  }
  return false;
}

bool StartJob(std::function<void()> worker) { return StartThread(std::move(worker)); }

}  // namespace quarnel
