// The file-list boxes and the start buttons: filling a list from the open-file
// dialog, emptying it, the hint test that every start button runs before it
// starts its job, and StartJob. Written over FormState and ChooseInputFile so
// that the window only supplies widgets and the dialog.
//
// The fill, clear and start handlers run on the UI thread.
#ifndef QUARNEL_CORE_FILE_LISTS_H_
#define QUARNEL_CORE_FILE_LISTS_H_

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/form_state.h"

namespace quarnel {

// The open-file dialog: runs modally and gives the chosen file's full path,
// or nothing when the user cancelled.
class ChooseInputFile {
 public:
  virtual ~ChooseInputFile() = default;
  virtual std::optional<std::string> Choose() = 0;
};

// The marker by which a multi-file box's fill button recognises the hint.
std::string_view FillMarker(Box box);

// Fill button of a multi-file box: the first add replaces the hint; a path
// already listed (exactly, byte for byte) is not listed twice.
void AddFileToList(FormState& form, ChooseInputFile& dialog, Box box,
                   std::string_view marker);
// Fill button of a single-file box: the chosen path replaces the whole text.
void SelectSingleFile(FormState& form, ChooseInputFile& dialog, Box box);
// Clear button: the box becomes empty; the hint does not come back.
void ClearFileList(FormState& form, Box box);

enum class JobKind { kFilter, kRemoveSent, kSplit, kMerge, kExport, kDedup, kShuffle };
inline constexpr int kJobCount = 7;

struct MarkerTest {
  Box box;
  std::string_view marker;
};

// What a start button tests before it starts its job.
struct StartRule {
  JobKind job;
  std::string_view button;  // the start button's name
  std::array<MarkerTest, 2> tests;
  int test_count;
};

extern const std::array<StartRule, kJobCount> kStartRules;
const StartRule& StartRuleFor(JobKind job);

// Runs the start button's tests in order, reading a box only when the boxes
// before it passed. True when a marker was found: the button does nothing.
bool HintStillShown(FormState& form, JobKind job);

// Runs worker on a new thread that nobody joins. False if no thread could be
// created.
bool StartJob(std::function<void()> worker);

}  // namespace quarnel

#endif  // QUARNEL_CORE_FILE_LISTS_H_
