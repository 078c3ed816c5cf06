#include "app/qt_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace quarnel {

namespace {

// A byte that is not part of UTF-8 stands in a widget's text as the code
// point kByteMark + byte: a lone low surrogate, which no UTF-8 decodes to.
constexpr char16_t kByteMark = 0xDC00;

// The length of the UTF-8 sequence at the start of text, 0 when none
// starts there: no overlong forms, no surrogates, nothing beyond U+10FFFF.
size_t Utf8SequenceAt(std::string_view text) {
  const auto byte = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;  // the second byte's range
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// text as a widget holds it, each byte outside UTF-8 marked.
QString Decode(std::string_view text) {
  const auto size = static_cast<qsizetype>(text.size());
  if (QUtf8StringView(text.data(), size).isValidUtf8()) return QString::fromUtf8(text.data(), size);
  // Character by character: QString::fromUtf8 would drop a byte-order mark
  // at the start of each piece.
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceAt(text.substr(i));
    const auto byte = static_cast<unsigned char>(text[i]);
    if (length == 0) {
      out += QChar(static_cast<char16_t>(kByteMark + byte));
      ++i;
      continue;
    }
    // The lead byte's bits, then six from each byte after it.
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (QChar::requiresSurrogates(c)) {
      out += QChar(QChar::highSurrogate(c));
      out += QChar(QChar::lowSurrogate(c));
    } else {
      out += QChar(static_cast<char16_t>(c));
    }
    i += length;
  }
  return out;
}

// The bytes of a widget's text, each marked byte as itself.
std::string Encode(QStringView text) {
  std::string out;
  const auto take = [&out](QStringView run) {
    const QByteArray bytes = run.toUtf8();
    out.append(bytes.constData(), static_cast<size_t>(bytes.size()));
  };
  qsizetype run = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      i += 2;  // a pair: a character beyond U+FFFF
    } else if (c >= kByteMark + 0x80 && c <= kByteMark + 0xFF) {
      take(text.mid(run, i - run));
      out += static_cast<char>(c - kByteMark);
      run = ++i;
    } else {
      ++i;
    }
  }
  take(text.mid(run));
  return out;
}

}  // namespace

// A file name from a disk written elsewhere need not be UTF-8 (GBK, say);
// the job must still get its very bytes back from the box.
QString ToWidgetText(std::string_view text) {
  QString s = Decode(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

std::string FromWidgetText(const QString& text) {
  // A text document keeps its line breaks as paragraph and line separators.
  QString s = text;
  s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  s.replace(QChar::LineSeparator, QLatin1Char('\n'));
  s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return Encode(s);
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
