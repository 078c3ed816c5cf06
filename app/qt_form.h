// FormState over the window's widgets. Texts cross as UTF-8 bytes with CR LF
// line breaks; the widgets keep their own line breaks inside. On the UI
// thread every call works on the widgets at once; a job thread has the UI
// thread do it and waits (QtUiDispatcher). Once the dispatcher is closed,
// writes do nothing and reads give the empty text.
//
// Any thread. REQUIRES: the widgets live as long as the dispatcher is open.
#ifndef QUARNEL_APP_QT_FORM_H_
#define QUARNEL_APP_QT_FORM_H_

#include <array>
#include <string>
#include <string_view>

#include "core/form_state.h"
#include "core/ui_dispatcher.h"

class QLabel;
class QString;
class QWidget;

namespace quarnel {

class QtForm : public FormState {
 public:
  // boxes: the widget of each Box, in the order of Box; each is a
  // QPlainTextEdit or a QLineEdit.
  QtForm(UiDispatcher& ui, const std::array<QWidget*, kBoxCount>& boxes,
         QLabel* status_pane);

  std::string ReadBoxText(Box box) override;
  void SetBoxText(Box box, std::string_view text) override;
  void AppendBoxText(Box box, std::string_view text) override;
  void SetStatus(std::string_view text) override;
  int32_t RaiseFeedback(FeedbackLabel label, int32_t first,
                        int32_t second) override;
  void BindFeedback(FeedbackLabel label, FeedbackHandler handler) override;

 private:
  UiDispatcher& ui_;
  FeedbackLabels labels_{ui_};
  std::array<QWidget*, kBoxCount> boxes_;
  QLabel* status_pane_;
};

// A form text as a widget shows it: CR LF becomes the widget's line break,
// and a byte that is not part of UTF-8 becomes a character of its own,
// U+DC80 to U+DCFF (shown as a replacement mark), so that FromWidgetText
// gives back the same bytes.
QString ToWidgetText(std::string_view text);
// A widget's text as a form text: every line break becomes CR LF, and each
// of U+DC80 to U+DCFF that is not half of a pair the byte it stands for.
std::string FromWidgetText(const QString& text);

}  // namespace quarnel

#endif  // QUARNEL_APP_QT_FORM_H_
