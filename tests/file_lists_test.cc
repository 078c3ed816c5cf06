/*
 * Tests the form helpers on a HeadlessForm. It checks the initial box texts, and that each list
 * box's hint is recognised by some start rule. AddFileToList and SelectSingleFile are driven by
 * ScriptedDialog, which replays answers in order. CountingForm records which boxes HintStillShown
 * reads, and in what order. A last test checks that StartJob runs its worker on a thread of its
 * own.
 */
#include "core/file_lists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "core/form_state.h"

namespace quarnel {
namespace {

// Answers the open-file dialog from a script; nullopt is a cancel.
class ScriptedDialog : public ChooseInputFile {
 public:
  // Answers are used front to back, one per Choose call; a test must not call Choose more often
  // than it gave answers, since front on an empty deque is undefined.
  explicit ScriptedDialog(std::deque<std::optional<std::string>> answers)
      : answers_(std::move(answers)) {}
  std::optional<std::string> Choose() override {
    auto answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

 private:
  std::deque<std::optional<std::string>> answers_;
};

TEST(FormStateTest, EveryBoxStartsWithItsInitialText) {
  HeadlessForm form;
  EXPECT_EQ(form.ReadBoxText(Box::编辑框分割长度), "5000");
  EXPECT_EQ(form.ReadBoxText(Box::编辑框导入分隔符), "|");
  EXPECT_EQ(form.ReadBoxText(Box::编辑框导出分隔符), "");
  EXPECT_EQ(form.ReadBoxText(Box::编辑框参数导出顺序), "");
  EXPECT_EQ(form.ReadBoxText(Box::编辑框合并),
            "多个文件合并成一个，合并后的文件名为“合并.txt”\r\n"
            "注：此处仅显示文件名，不显示文件内容");
  // For every entry of kBoxes, InfoOf must return that very entry, so the table and the lookup
  // agree; and no initial text may end with CR LF.
  for (const BoxInfo& info : kBoxes) {
    EXPECT_EQ(&InfoOf(info.box), &info) << info.name;
    EXPECT_FALSE(info.initial_text.ends_with("\r\n")) << info.name;
    // Every list box's hint is recognised by its start button.
    if (info.kind != BoxKind::kParameter) {
      bool tested = false;
      for (const StartRule& rule : kStartRules) {
        for (int i = 0; i < rule.test_count; ++i) {
          if (rule.tests[i].box == info.box) {
            tested = true;
            EXPECT_NE(info.initial_text.find(rule.tests[i].marker), std::string_view::npos)
                << info.name;
          }
        }
      }
      EXPECT_TRUE(tested) << info.name;
    }
  }
  EXPECT_EQ(form.status(), "");
}

TEST(AddFileToListTest, FirstAddReplacesTheHintThenAppends) {
  HeadlessForm form;
  const Box box = Box::编辑框合并;
  // One answer per call: a cancel, then A, B, A again, and a path that differs from A only in
  // letter case.
  ScriptedDialog dialog({std::nullopt, "/d/A.txt", "/d/B.txt", "/d/A.txt", "/D/a.TXT"});
  AddFileToList(form, dialog, box, FillMarker(box));  // cancel
  // A cancel leaves the hint in place.
  EXPECT_EQ(form.ReadBoxText(box), InfoOf(box).initial_text);
  AddFileToList(form, dialog, box, FillMarker(box));
  // The first real choice replaces the hint, and each added path ends with CR LF.
  EXPECT_EQ(form.ReadBoxText(box), "/d/A.txt\r\n");
  AddFileToList(form, dialog, box, FillMarker(box));
  AddFileToList(form, dialog, box, FillMarker(box));  // listed already
  AddFileToList(form, dialog, box, FillMarker(box));  // other letter case
  // The repeat of /d/A.txt is skipped but /D/a.TXT is added, so the duplicate check compares exact
  // bytes, not case-folded ones.
  EXPECT_EQ(form.ReadBoxText(box), "/d/A.txt\r\n/d/B.txt\r\n/D/a.TXT\r\n");
}

TEST(AddFileToListTest, PathThatEndsAnotherListedPathIsStillAdded) {
  HeadlessForm form;
  const Box box = Box::编辑框打乱;
  // Clearing first removes the hint, so the first path is appended to an empty text.
  ClearFileList(form, box);
  ScriptedDialog dialog({"/mnt/data/B.txt", "/data/B.txt", "/data/B.txt"});
  for (int i = 0; i < 3; ++i) AddFileToList(form, dialog, box, FillMarker(box));
  // /data/B.txt is the end of /mnt/data/B.txt and is still added; only its exact repeat is
  // dropped, so listed paths are matched whole.
  EXPECT_EQ(form.ReadBoxText(box), "/mnt/data/B.txt\r\n/data/B.txt\r\n");
}

TEST(AddFileToListTest, ExportBoxUsesItsOwnMarker) {
  HeadlessForm form;
  const Box box = Box::编辑框被替换文件;
  EXPECT_EQ(FillMarker(box), "指定格式文本导出，可以同时添加多个文件\r\n");
  ScriptedDialog dialog({"/d/A.txt"});
  // With this box's own marker the first add still replaces the whole hint, as in the merge box.
  AddFileToList(form, dialog, box, FillMarker(box));
  EXPECT_EQ(form.ReadBoxText(box), "/d/A.txt\r\n");
}

TEST(SelectSingleFileTest, ChoiceReplacesTheWholeText) {
  HeadlessForm form;
  const Box box = Box::编辑框选择筛选文件;
  ScriptedDialog dialog({"/d/A.txt", std::nullopt, "/d/B.txt"});
  // A chosen path replaces the whole text, with no CR LF; the cancel in the second call keeps the
  // previous choice.
  SelectSingleFile(form, dialog, box);
  EXPECT_EQ(form.ReadBoxText(box), "/d/A.txt");
  SelectSingleFile(form, dialog, box);
  EXPECT_EQ(form.ReadBoxText(box), "/d/A.txt");
  SelectSingleFile(form, dialog, box);
  EXPECT_EQ(form.ReadBoxText(box), "/d/B.txt");
}

// Counts which boxes were read.
class CountingForm : public HeadlessForm {
 public:
  // Records the box before it delegates, so a test sees which boxes a call read, and in what
  // order.
  std::string ReadBoxText(Box box) override {
    reads.push_back(box);
    return HeadlessForm::ReadBoxText(box);
  }
  std::vector<Box> reads;
};

TEST(StartRuleTest, HintTests) {
  struct Case {
    JobKind job;
    std::vector<std::pair<Box, std::string>> boxes;  // texts set before the click
    bool hint_shown;
    std::vector<Box> reads;
  };
  // The filter rows show that the check stops at the first box still showing its hint: with
  // nothing set, only the first box is read. An empty text counts as no hint, and the marker may
  // match anywhere, even inside a path.
  const std::vector<Case> cases = {
      {JobKind::kFilter, {}, true, {Box::编辑框选择筛选文件}},
      {JobKind::kFilter, {{Box::编辑框选择筛选文件, "/d/A.txt"}}, true,
       {Box::编辑框选择筛选文件, Box::编辑框添加被筛选文件}},
      {JobKind::kFilter,
       {{Box::编辑框选择筛选文件, "/d/A.txt"}, {Box::编辑框添加被筛选文件, ""}}, false,
       {Box::编辑框选择筛选文件, Box::编辑框添加被筛选文件}},
      {JobKind::kRemoveSent,
       {{Box::编辑框选择已发名单文件, "/d/A.txt"}, {Box::编辑框添加已发被筛选文件, "/d/B.txt\r\n"}},
       false, {Box::编辑框选择已发名单文件, Box::编辑框添加已发被筛选文件}},
      {JobKind::kSplit, {}, true, {Box::编辑框分割}},
      {JobKind::kSplit, {{Box::编辑框分割, ""}}, false, {Box::编辑框分割}},
      {JobKind::kMerge, {}, true, {Box::编辑框合并}},
      // The marker is searched anywhere, also inside a path.
      {JobKind::kMerge, {{Box::编辑框合并, "/d/注：此处仅显示文件名，不显示文件内容.txt\r\n"}},
       true, {Box::编辑框合并}},
      {JobKind::kExport, {}, true, {Box::编辑框被替换文件}},
      {JobKind::kExport, {{Box::编辑框被替换文件, "/d/A.txt\r\n"}}, false, {Box::编辑框被替换文件}},
      {JobKind::kDedup, {}, true, {Box::编辑框去重复}},
      {JobKind::kShuffle, {{Box::编辑框打乱, ""}}, false, {Box::编辑框打乱}},
  };
  for (const Case& c : cases) {
    CountingForm form;
    for (const auto& [box, text] : c.boxes) form.SetBoxText(box, text);
    EXPECT_EQ(HintStillShown(form, c.job), c.hint_shown) << StartRuleFor(c.job).button;
    EXPECT_EQ(form.reads, c.reads) << StartRuleFor(c.job).button;
    // HintStillShown only reads boxes; the status line stays empty.
    EXPECT_EQ(form.status(), "") << "the status line is not touched";
  }
}

TEST(StartJobTest, RunsTheWorkerOnAnotherThread) {
  std::atomic<bool> ran{false};
  std::atomic<std::thread::id> id{};
  // The worker stores its thread id before it sets ran, so once ran is seen, the id is there to
  // compare.
  ASSERT_TRUE(StartJob([&] {
    id = std::this_thread::get_id();
    ran = true;
  }));
  // Polls every millisecond, for about five seconds at most.
  for (int i = 0; i < 5000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ran);
  EXPECT_NE(id.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace quarnel
