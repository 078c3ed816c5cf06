// The main window, built from the layout tables: the tab control with the
// controls of its seven pages, the two-pane status bar, the handlers of the
// fill, clear and start buttons, and the typing lock of the file-list boxes,
// which take files dropped from a file manager by their fill button's rule.
// The keyboard reaches every control: Tab through a page in reading order,
// Ctrl+Tab and Ctrl+PgDn to the next page, Ctrl+Shift+Tab and Ctrl+PgUp
// back.
// Jobs see the window only through form().
//
// UI thread only, except form(), whose methods any thread may call.
// Destroying the window waits for the jobs its start buttons started, whose
// calls into the window do nothing from then on; the program ends the
// process instead of destroying it.
#ifndef QUARNEL_APP_MAIN_WINDOW_H_
#define QUARNEL_APP_MAIN_WINDOW_H_

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/layout.h"
#include "core/file_lists.h"
#include "core/form_state.h"
#include "jobs/registry.h"

class QLabel;
class QStatusBar;
class QTabBar;

namespace quarnel {

class FileDrop;
class QtForm;
class QtUiDispatcher;
class RunRecord;
class SharedFileDialog;
class TabArea;
class TypingLock;

// What a start button does when clicked.
using StartClick =
    std::function<ClickOutcome(FormState&, JobKind, std::string* refusal)>;

struct WindowOptions {
  // Answers every fill button; nullptr: the window's own open-file dialog.
  ChooseInputFile* dialog = nullptr;
  StartClick start = &ClickStartButton;
  // Runs when the window is closed; the program ends the process there.
  std::function<void()> on_close;
};

class MainWindow : public QWidget {
 public:
  explicit MainWindow(WindowOptions options = {});
  ~MainWindow() override;

  FormState& form();

  // A page control by its name in the layout table; nullptr if there is none.
  QWidget* control(std::string_view name) const;
  // The tab control and its row of tabs.
  QWidget* tab_control() const;
  QTabBar* tabs() const;
  // A pane of the status bar.
  QLabel* status_pane(int index) const;
  // The progress bar and the record of the runs, beside the panes.
  RunRecord& run_record() const { return *run_record_; }

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Build();
  void Bind(const ControlSpec& row, QWidget* widget);
  void ShowPage(int page);
  // Selects the page by pages after the current one, round the end.
  void StepPage(int by);
  // Files dropped onto a file-list box; those whose names hold a line break
  // are refused with a message, the others taken.
  void OnFilesDropped(Box box, const std::vector<std::string>& dropped);
  void OnStartClicked(JobKind job);
  // Sizes the window to the outer frame the platform reports, and centres
  // it, whenever that frame changes.
  void FitFrame();

  WindowOptions options_;
  std::unique_ptr<QtUiDispatcher> dispatcher_;
  std::unique_ptr<QtForm> form_;
  std::unique_ptr<SharedFileDialog> own_dialog_;
  ChooseInputFile* dialog_ = nullptr;
  TypingLock* typing_lock_ = nullptr;
  FileDrop* file_drop_ = nullptr;
  TabArea* tab_area_ = nullptr;
  QStatusBar* status_bar_ = nullptr;
  std::vector<QLabel*> status_panes_;
  RunRecord* run_record_ = nullptr;
  std::vector<QWidget*> controls_;  // in the order of Controls()
  int shown_page_ = 0;
  // The control of each page that last had the focus.
  std::array<QPointer<QWidget>, kPageCount> page_focus_;
  bool fitted_ = false;
  QMargins fitted_margins_;
};

// The message box that refuses a start or a file: the refusal's text under
// the caption "信息：", one OK button, no icon, modal for the whole
// application.
void ShowRefusal(QWidget* parent, const std::string& text);

}  // namespace quarnel

#endif  // QUARNEL_APP_MAIN_WINDOW_H_
