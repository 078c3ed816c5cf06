#include "app/typing_lock.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QWidget>

namespace quarnel {

void TypingLock::Guard(QWidget* box) {
  box->installEventFilter(this);
  // Dropped text would type as well; a FileDrop on the box takes files and
  // refuses everything else.
  box->setAcceptDrops(false);
  // Tab leaves the box, as it leaves every other control.
  if (auto* edit = qobject_cast<QPlainTextEdit*>(box)) edit->setTabChangesFocus(true);
}

bool TypingLock::WouldType(const QKeyEvent& key) {
  const Qt::KeyboardModifiers mods = key.modifiers();
  switch (key.key()) {
    case Qt::Key_Delete:
      return false;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      // Tab and Shift+Tab move the focus; with Ctrl or Alt a tab is typed.
      return (mods & (Qt::ControlModifier | Qt::AltModifier)) != 0;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Backspace:
      return true;
    default:
      break;
  }
  // Ctrl with a letter types a control character, whatever text the
  // platform attaches to the event.
  if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier) &&
      key.key() >= Qt::Key_A && key.key() <= Qt::Key_Z) {
    return true;
  }
  return !key.text().isEmpty();
}

bool TypingLock::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      if (WouldType(*static_cast<QKeyEvent*>(event))) return true;
      break;
    case QEvent::InputMethod:
      return true;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace quarnel
