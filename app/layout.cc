/*
 * Holds the constant tables the main window is built from: the window, tab control, status bar,
 * file dialog, and one row per page control. The rows run page by page, each page in reading
 * order. Small constexpr helpers build each row's Binding so that only the fields its handler
 * reads are set. Lookups walk the rows in order, by name or by box, and a box without a row aborts
 * the program.
 */
#include "app/layout.h"

#include <cstdlib>

namespace quarnel {

// The outer frame is 580 by 405. Where no frame is reported, the client area is 574 by 375: that
// leaves 6 px of width and 30 px of height to the frame.
const WindowSpec kWindow = {"QuarnelV1.0", 1375797249, 580, 405, 574, 375};

// The tab captions are listed in page order, so the page field of a row, 0 to 6, picks its tab.
// The array is sized by kPageCount, so a new tab also needs that constant raised.
const TabControlSpec kTabControl = {
    "选择夹",
    369164290,
    {7, 5, 560, 350},
    {"筛选文本", "去掉已发名单", "分割与合并", "指定格式导出", "去重复数据",
     "打乱文本顺序", "说明"},
};

// Two panes: the first is 50 px wide with its caption, and the second, empty, takes the rest of
// the bar. status_pane 1 makes that second pane the one that shows the status line.
const StatusBarSpec kStatusBar = {
    "状态条", 369171603, 20, {{{50, "状态条"}, {580, ""}}}, 1};

// The default suffix is given without its dot.
const FileDialogSpec kFileDialog = {"通用对话框", 369164312, "(*.txt|*.txt",
                                    "txt"};

namespace {

using enum ControlKind;

constexpr Binding None() { return {}; }
// Designated initializers leave every field they do not name as nullopt. A Select row thus has a
// box and no job, and a Start row has a job and no box.
constexpr Binding Select(Box box) { return {.handler = Handler::kSelectSingleFile, .box = box}; }
constexpr Binding Add(Box box) { return {.handler = Handler::kAddFileToList, .box = box}; }
constexpr Binding Clear(Box box) { return {.handler = Handler::kClearFileList, .box = box}; }
constexpr Binding Start(JobKind job) { return {.handler = Handler::kStartJob, .job = job}; }
// No box here: the locked box is the row's own box field.
constexpr Binding Lock() { return {.handler = Handler::kTypingLock}; }
constexpr Binding Feedback(FeedbackLabel label) {
  return {.handler = Handler::kFeedback, .label = label};
}

// Buttons and labels carry a caption. Edit boxes leave the caption empty and carry their Box. A
// fill or clear button names, in its binding, a box on the same page. Multi-line boxes are locked
// against typing, while single-line boxes bind nothing so typing reaches them. A caption without
// CR LF, such as the one on the 70 px 添加被筛选文件 button, must wrap to fit.
const ControlSpec kControls[] = {
    // Page 0: filter.
    {"按钮选择筛选文件", kButton, 369171547, 0, {13, 40, 70, 50}, "选择筛选\r\n文件", {}, kPlain,
     Select(Box::编辑框选择筛选文件)},
    {"编辑框选择筛选文件", kMultiLineBox, 369171540, 0, {95, 40, 450, 72}, {},
     Box::编辑框选择筛选文件, kPlain, Lock()},
    {"按钮被筛选文件筛选", kButton, 369171551, 0, {13, 138, 70, 50}, "添加被筛选文件", {}, kPlain,
     Add(Box::编辑框添加被筛选文件)},
    {"编辑框添加被筛选文件", kMultiLineBox, 369171549, 0, {95, 138, 450, 200}, {},
     Box::编辑框添加被筛选文件, kPlain, Lock()},
    {"按钮清空被筛选文件", kButton, 369171548, 0, {13, 233, 70, 30}, "清空", {}, kPlain,
     Clear(Box::编辑框添加被筛选文件)},
    {"按钮筛选", kButton, 369171550, 0, {13, 308, 70, 30}, "筛选", {}, kPlain,
     Start(JobKind::kFilter)},

    // Page 1: remove-sent.
    {"按钮选择已发名单文件", kButton, 369171552, 1, {13, 40, 70, 50}, "选择已发\r\n名单文件", {},
     kPlain, Select(Box::编辑框选择已发名单文件)},
    {"编辑框选择已发名单文件", kMultiLineBox, 369171557, 1, {95, 40, 450, 72}, {},
     Box::编辑框选择已发名单文件, kPlain, Lock()},
    {"按钮添加被筛选已发", kButton, 369171553, 1, {13, 138, 70, 50}, "添加待去\r\n已发文件", {},
     kPlain, Add(Box::编辑框添加已发被筛选文件)},
    {"编辑框添加已发被筛选文件", kMultiLineBox, 369171556, 1, {95, 138, 450, 200}, {},
     Box::编辑框添加已发被筛选文件, kPlain, Lock()},
    {"按钮清空已发名单被筛选文件", kButton, 369171554, 1, {13, 233, 70, 30}, "清空", {}, kPlain,
     Clear(Box::编辑框添加已发被筛选文件)},
    {"按钮去掉已发", kButton, 369171555, 1, {13, 308, 70, 30}, "去掉已发", {}, kPlain,
     Start(JobKind::kRemoveSent)},

    // Page 2: merge above, split below.
    {"标签1", kLabel, 369171559, 2, {13, 40, 128, 30}, "多个文件合并为一个", {}, kPlain, None()},
    {"按钮添加文件合并", kButton, 369171558, 2, {263, 40, 70, 30}, "添加文件", {}, kPlain,
     Add(Box::编辑框合并)},
    {"按钮清空合并", kButton, 369171562, 2, {363, 40, 70, 30}, "清空", {}, kPlain,
     Clear(Box::编辑框合并)},
    {"按钮合并", kButton, 369171563, 2, {464, 40, 70, 30}, "合并", {}, kPlain,
     Start(JobKind::kMerge)},
    {"编辑框合并", kMultiLineBox, 369171561, 2, {13, 78, 532, 156}, {}, Box::编辑框合并, kPlain,
     Lock()},
    {"标签3", kLabel, 369171564, 2, {10, 250, 63, 30}, "分割长度：", {}, kPlain, None()},
    {"编辑框分割长度", kSingleLineBox, 369171569, 2, {73, 252, 35, 24}, {}, Box::编辑框分割长度,
     kPlain, None()},
    {"标签4", kLabel, 369171570, 2, {110, 250, 145, 30}, "(5000表示每个文件5000行)", {}, kPlain,
     None()},
    {"按钮分割文件", kButton, 369171566, 2, {263, 250, 70, 30}, "选择文件", {}, kPlain,
     Select(Box::编辑框分割)},
    {"按钮清空分割", kButton, 369171567, 2, {363, 250, 70, 30}, "清空", {}, kPlain,
     Clear(Box::编辑框分割)},
    {"按钮分割", kButton, 369171568, 2, {464, 250, 70, 30}, "分割", {}, kPlain,
     Start(JobKind::kSplit)},
    {"编辑框分割", kMultiLineBox, 369171565, 2, {10, 288, 532, 50}, {}, Box::编辑框分割, kPlain,
     Lock()},

    // Page 3: format export.
    {"标签6", kLabel, 369171584, 3, {13, 40, 128, 30}, "指定格式文本导出", {}, kPlain, None()},
    {"按钮添加文件被替换", kButton, 369171582, 3, {263, 40, 70, 30}, "添加文件", {}, kPlain,
     Add(Box::编辑框被替换文件)},
    {"按钮清空被替换", kButton, 369171581, 3, {363, 40, 70, 30}, "清空", {}, kPlain,
     Clear(Box::编辑框被替换文件)},
    {"按钮替换并导出", kButton, 369171580, 3, {464, 40, 70, 30}, "替换导出", {}, kPlain,
     Start(JobKind::kExport)},
    {"编辑框被替换文件", kMultiLineBox, 369171583, 3, {13, 78, 532, 127}, {}, Box::编辑框被替换文件,
     kPlain, Lock()},
    {"标签重定义去除重复后文本", kLabel, 369171594, 3, {13, 227, 100, 20}, "导入文本分隔符：", {},
     kPlain, Feedback(FeedbackLabel::标签重定义去除重复后文本)},
    {"编辑框导入分隔符", kSingleLineBox, 369171595, 3, {113, 227, 80, 20}, {},
     Box::编辑框导入分隔符, kPlain, None()},
    {"标签清除集哈希表", kLabel, 369171596, 3, {203, 227, 100, 20}, "导出文本分隔符：", {}, kPlain,
     Feedback(FeedbackLabel::标签清除集哈希表)},
    {"编辑框导出分隔符", kSingleLineBox, 369171597, 3, {303, 227, 80, 20}, {},
     Box::编辑框导出分隔符, kPlain, None()},
    {"标签12", kLabel, 369171909, 3, {386, 227, 160, 20}, "(留空默认为导入文本分隔符)", {},
     kDarkRedText, None()},
    {"标签重定义数组", kLabel, 369171856, 3, {13, 268, 100, 20}, "参数导出顺序：", {}, kPlain,
     Feedback(FeedbackLabel::标签重定义数组)},
    {"编辑框参数导出顺序", kSingleLineBox, 369171857, 3, {113, 268, 433, 20}, {},
     Box::编辑框参数导出顺序, kPlain, None()},
    {"标签11", kLabel, 369171858, 3, {13, 304, 529, 20},
     "填写导出顺序请在各顺序序号之间用半角,分隔开。如1,2,3  如不填写即按照原顺序导出。", {},
     kDarkRedText, None()},

    // Page 4: de-duplicate.
    {"标签处理去重复", kLabel, 369171598, 4, {13, 40, 128, 30}, "去除重复数据", {}, kPlain,
     Feedback(FeedbackLabel::标签处理去重复)},
    {"按钮添加文件去重复", kButton, 369171600, 4, {263, 40, 70, 30}, "添加文件", {}, kPlain,
     Add(Box::编辑框去重复)},
    {"按钮清空去重复", kButton, 369171601, 4, {363, 40, 70, 30}, "清空", {}, kPlain,
     Clear(Box::编辑框去重复)},
    {"按钮去重复", kButton, 369171602, 4, {464, 40, 70, 30}, "去重复", {}, kPlain,
     Start(JobKind::kDedup)},
    {"编辑框去重复", kMultiLineBox, 369171599, 4, {13, 78, 532, 260}, {}, Box::编辑框去重复, kPlain,
     Lock()},

    // Page 5: shuffle.
    {"标签5", kLabel, 369171575, 5, {13, 40, 128, 30}, "打乱文本顺序", {}, kPlain, None()},
    {"按钮添加文件打乱", kButton, 369171576, 5, {263, 40, 70, 30}, "添加文件", {}, kPlain,
     Add(Box::编辑框打乱)},
    {"按钮清空打乱", kButton, 369171577, 5, {363, 40, 70, 30}, "清空", {}, kPlain,
     Clear(Box::编辑框打乱)},
    {"按钮打乱", kButton, 369171578, 5, {464, 40, 70, 30}, "打乱", {}, kPlain,
     Start(JobKind::kShuffle)},
    {"编辑框打乱", kMultiLineBox, 369171579, 5, {13, 78, 532, 260}, {}, Box::编辑框打乱, kPlain,
     Lock()},

    // Page 6: description.
    {"标签9", kLabel, 369171724, 6, {8, 29, 544, 312}, "可适用于超大文本文件", {}, kFramed, None()},
};

}  // namespace

// A view over the whole array in table order; its size comes from the array itself.
std::span<const ControlSpec> Controls() { return kControls; }

const ControlSpec* FindControl(std::string_view name) {
  // Linear search that returns the first row with that name.
  for (const ControlSpec& c : kControls) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const ControlSpec& ControlOf(Box box) {
  // Only edit-box rows set box; a button's target box sits in binding.box, so a button never
  // matches here.
  for (const ControlSpec& c : kControls) {
    if (c.box == box) return c;
  }
  // Aborting stops the function from returning a reference to no row.
  std::abort();  // every box has a row; a missing one is a fault in the table
}

}  // namespace quarnel
