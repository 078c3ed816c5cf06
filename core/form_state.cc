/*
 * Holds the table of boxes with their kinds and initial texts. HeadlessForm keeps the box texts,
 * the current status and the status history under one mutex. It counts runs started by start
 * buttons so that its destructor can wait for them, and it passes feedback to FeedbackLabels over
 * its own HeadlessDispatcher.
 */
#include "core/form_state.h"

namespace quarnel {

// Read by InfoOf at the Box's position, so rows must stay in enum order. The last four rows are
// parameters holding their default texts.
const std::array<BoxInfo, kBoxCount> kBoxes = {{
    {Box::编辑框选择筛选文件, "编辑框选择筛选文件", BoxKind::kSingleFile,
     "筛选文件只能选一个\r\n比如文件A.txt，内容“123”\r\n"
     "注：此处仅显示文件名，不显示文件内容"},
    {Box::编辑框添加被筛选文件, "编辑框添加被筛选文件", BoxKind::kMultiFile,
     "被筛选文件可以有多个\r\n"
     "比如文件B.txt，内容：“2345”，文件C.txt，内容：“1345”\r\n"
     "处理结果：B(筛选).txt：23，C(筛选).txt：13\r\n"
     "注：此处仅显示文件名，不显示文件内容"},
    {Box::编辑框选择已发名单文件, "编辑框选择已发名单文件", BoxKind::kSingleFile,
     "已发名单文件只能选一个\r\n比如文件A.txt，内容“123”\r\n"
     "注：此处仅显示文件名，不显示文件内容"},
    {Box::编辑框添加已发被筛选文件, "编辑框添加已发被筛选文件",
     BoxKind::kMultiFile,
     "被筛选文件可以有多个\r\n"
     "比如文件B.txt，内容：“2345”，文件C.txt，内容：“1367”\r\n"
     "处理结果：B(去掉已发).txt：45，C(去掉已发).txt：67\r\n"
     "注：此处仅显示文件名，不显示文件内容"},
    {Box::编辑框分割, "编辑框分割", BoxKind::kSingleFile,
     "每次导入一个文件\r\n"
     "比如文件A.txt，分割后自动保存为A(分割1).txt,A(分割2).txt......\r\n"
     "分割后文件长度为分割长度，比如5000表示分割后每个文件5000行"},
    {Box::编辑框合并, "编辑框合并", BoxKind::kMultiFile,
     "多个文件合并成一个，合并后的文件名为“合并.txt”\r\n"
     "注：此处仅显示文件名，不显示文件内容"},
    {Box::编辑框被替换文件, "编辑框被替换文件", BoxKind::kMultiFile,
     "指定格式文本导出，可以同时添加多个文件\r\n"
     "注：此处仅显示文件名，不显示文件内容"},
    {Box::编辑框去重复, "编辑框去重复", BoxKind::kMultiFile,
     "可以添加多个文件，去除每个文件重复内容\r\n"
     "注：此处仅显示文件名，不显示文件内容"},
    {Box::编辑框打乱, "编辑框打乱", BoxKind::kMultiFile,
     "打乱文本顺序，可以同时添加多个文件。\r\n注：打乱顺序是随机的。\r\n"
     "注：此处仅显示文件名，不显示文件内容"},
    {Box::编辑框分割长度, "编辑框分割长度", BoxKind::kParameter, "5000"},
    {Box::编辑框导入分隔符, "编辑框导入分隔符", BoxKind::kParameter, "|"},
    {Box::编辑框导出分隔符, "编辑框导出分隔符", BoxKind::kParameter, ""},
    {Box::编辑框参数导出顺序, "编辑框参数导出顺序", BoxKind::kParameter, ""},
}};

// Delegates with an empty status listener and no failure listener, so texts are only kept.
HeadlessForm::HeadlessForm() : HeadlessForm(StatusListener()) {}

HeadlessForm::HeadlessForm(StatusListener listener, FailureListener failures)
    : listener_(std::move(listener)), failures_(std::move(failures)) {
  for (const BoxInfo& info : kBoxes) {
    // Every box starts with its hint or default parameter text.
    texts_[static_cast<int>(info.box)] = std::string(info.initial_text);
  }
}

HeadlessForm::~HeadlessForm() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    // Every RunStarting must be matched by a RunEnded before the UI thread closes. Otherwise a job
    // still raising feedback would get 0 without its handler running.
    runs_ended_.wait(lock, [this] { return runs_ == 0; });
  }
  // Closed here while labels_ and the other members still exist, so the UI thread is joined before
  // anything it could touch is destroyed.
  ui_.Close();
}

void HeadlessForm::RunStarting() {
  std::lock_guard<std::mutex> lock(mu_);
  ++runs_;
}

void HeadlessForm::RunEnded() {
  std::lock_guard<std::mutex> lock(mu_);
  --runs_;
  // Wakes the destructor so it can recheck the count after each end.
  runs_ended_.notify_all();
}

std::string HeadlessForm::ReadBoxText(Box box) {
  std::lock_guard<std::mutex> lock(mu_);
  return texts_[static_cast<int>(box)];
}

void HeadlessForm::SetBoxText(Box box, std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  texts_[static_cast<int>(box)] = std::string(text);
}

void HeadlessForm::AppendBoxText(Box box, std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  texts_[static_cast<int>(box)].append(text);
}

void HeadlessForm::SetStatus(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  status_ = std::string(text);
  // Every text is kept, repeats included.
  history_.push_back(status_);
  // Called while the lock is held, so the listener sees texts in the order they were set, with
  // ReportFailure calls kept among them.
  if (listener_) listener_(text);
}

void HeadlessForm::ReportFailure(std::string_view path,
                                 std::string_view reason) {
  // Under the lock, so that it keeps its place among the status texts.
  std::lock_guard<std::mutex> lock(mu_);
  if (failures_) failures_(path, reason);
}

int32_t HeadlessForm::RaiseFeedback(FeedbackLabel label, int32_t first,
                                    int32_t second) {
  // Not under mu_: Raise blocks until the handler has run, and the handler may itself read or set
  // box texts.
  return labels_.Raise(label, first, second);
}

void HeadlessForm::BindFeedback(FeedbackLabel label, FeedbackHandler handler) {
  labels_.Bind(label, std::move(handler));
}

std::string HeadlessForm::status() {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

std::vector<std::string> HeadlessForm::status_history() {
  // A copy, so the caller may use it while jobs keep setting texts.
  std::lock_guard<std::mutex> lock(mu_);
  return history_;
}

}  // namespace quarnel
