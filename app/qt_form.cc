#include "app/qt_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace quarnel {

QString ToWidgetText(std::string_view text) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

std::string FromWidgetText(const QString& text) {
  // A text document keeps its line breaks as paragraph and line separators.
  QString s = text;
  s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  s.replace(QChar::LineSeparator, QLatin1Char('\n'));
  s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  const QByteArray bytes = s.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

namespace {

QString TextOf(QWidget* widget) {
  if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
    // The raw text: toPlainText would turn non-breaking spaces into spaces.
    return edit->document()->toRawText();
  }
  return static_cast<QLineEdit*>(widget)->text();
}

}  // namespace

QtForm::QtForm(UiDispatcher& ui, const std::array<QWidget*, kBoxCount>& boxes,
               QLabel* status_pane)
    : ui_(ui), boxes_(boxes), status_pane_(status_pane) {}

std::string QtForm::ReadBoxText(Box box) {
  std::string text;
  ui_.RunOnUiThread(
      [&] { text = FromWidgetText(TextOf(boxes_[static_cast<int>(box)])); });
  return text;
}

void QtForm::SetBoxText(Box box, std::string_view text) {
  ui_.RunOnUiThread([&] {
    QWidget* widget = boxes_[static_cast<int>(box)];
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
      edit->setPlainText(ToWidgetText(text));
    } else {
      auto* line = static_cast<QLineEdit*>(widget);
      line->setText(ToWidgetText(text));
      line->setCursorPosition(0);
    }
  });
}

void QtForm::AppendBoxText(Box box, std::string_view text) {
  ui_.RunOnUiThread([&] {
    QWidget* widget = boxes_[static_cast<int>(box)];
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
      QTextDocument* doc = edit->document();
      // Turning undo off for the insert keeps it off the undo stack.
      doc->setUndoRedoEnabled(false);
      QTextCursor end(doc);
      end.movePosition(QTextCursor::End);
      end.insertText(ToWidgetText(text));
      doc->setUndoRedoEnabled(true);
      edit->moveCursor(QTextCursor::End);
      edit->ensureCursorVisible();
    } else {
      auto* line = static_cast<QLineEdit*>(widget);
      line->setText(line->text() + ToWidgetText(text));
      line->end(false);
    }
  });
}

void QtForm::SetStatus(std::string_view text) {
  ui_.RunOnUiThread([&] { status_pane_->setText(ToWidgetText(text)); });
}

int32_t QtForm::RaiseFeedback(FeedbackLabel label, int32_t first, int32_t second) {
  return labels_.Raise(label, first, second);
}

void QtForm::BindFeedback(FeedbackLabel label, FeedbackHandler handler) {
  labels_.Bind(label, std::move(handler));
}

}  // namespace quarnel
