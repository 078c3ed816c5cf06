// The main window as data: the window, its tab control, its status bar, the
// open-file dialog, and one row per control with its name, kind, number,
// page, place, size, initial text, settings and handler. The window is built
// from these tables alone; code names a control by its name here.
//
// Plain constant data; readable from any thread.
#ifndef QUARNEL_APP_LAYOUT_H_
#define QUARNEL_APP_LAYOUT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/feedback.h"
#include "core/file_lists.h"
#include "core/form_state.h"

namespace quarnel {

struct Rect {
  int x, y, width, height;
};

struct WindowSpec {
  std::string_view title;
  uint32_t number;
  // The outer frame, where the platform draws one.
  int outer_width, outer_height;
  // The client area where the platform reports no frame at all: what the
  // outer frame leaves inside it on the system the layout was drawn for.
  int bare_width, bare_height;
};

inline constexpr int kPageCount = 7;

struct TabControlSpec {
  std::string_view name;
  uint32_t number;
  Rect place;  // in the window's client area
  std::array<std::string_view, kPageCount> tabs;
};

struct StatusPaneSpec {
  int width;  // the last pane takes the rest of the bar
  std::string_view text;
};

struct StatusBarSpec {
  std::string_view name;
  uint32_t number;
  int height;  // docked along the bottom edge across the whole width
  std::array<StatusPaneSpec, 2> panes;
  int status_pane;  // the pane that shows the status line
};

struct FileDialogSpec {
  std::string_view name;
  uint32_t number;
  std::string_view filter;  // "description|pattern" pairs
  std::string_view default_suffix;
};

enum class ControlKind {
  kButton,
  kMultiLineBox,   // vertical scroll bar, wraps long lines
  kSingleLineBox,  // one line that scrolls horizontally
  kLabel,
};

enum ControlSetting : unsigned {
  kPlain = 0,
  kDarkRedText = 1u << 0,  // text in red 128, green 0, blue 0
  kFramed = 1u << 1,       // white, sunken border, text from the top-left, wraps
};

enum class Handler {
  kNone,
  kSelectSingleFile,  // clicked: the chosen path replaces the box's text
  kAddFileToList,     // clicked: the chosen path is appended to the box
  kClearFileList,     // clicked: the box becomes empty
  kStartJob,          // clicked: the start rule, then the job
  kTypingLock,        // typed characters never reach the box
  kFeedback,          // a label through which the de-duplicate job has the
                      // UI thread run its steps: the job's handler is bound
};

struct Binding {
  Handler handler = Handler::kNone;
  std::optional<Box> box = std::nullopt;       // the box a fill or clear button acts on
  std::optional<JobKind> job = std::nullopt;   // the job a start button starts
  std::optional<FeedbackLabel> label = std::nullopt;  // the feedback label a label is
};

struct ControlSpec {
  std::string_view name;
  ControlKind kind;
  uint32_t number;
  int page;
  Rect place;  // from the tab control's top-left corner, its tab row included
  // Captions of buttons and labels. An edit box takes its initial text from
  // kBoxes; a CR LF inside a caption breaks it into two lines.
  std::string_view text;
  std::optional<Box> box;  // the box an edit box is
  unsigned settings;
  Binding binding;
};

extern const WindowSpec kWindow;
extern const TabControlSpec kTabControl;
extern const StatusBarSpec kStatusBar;
extern const FileDialogSpec kFileDialog;

// Every page control, page by page, each page in reading order.
std::span<const ControlSpec> Controls();
// The row of a control; nullptr for a name that is not in the table.
const ControlSpec* FindControl(std::string_view name);
// The row of an edit box.
const ControlSpec& ControlOf(Box box);

}  // namespace quarnel

#endif  // QUARNEL_APP_LAYOUT_H_
