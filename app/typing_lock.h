// The typing lock of the file-list boxes: their texts come from the open-file
// dialog, so whatever would arrive as a typed character is dropped: text
// keys, Enter, Backspace, Ctrl with a letter (paste, cut and undo among them)
// and input-method text. Delete, the arrows and the box's context menu still
// edit, so a list can be corrected by hand. Tab and Shift+Tab move the focus
// on to the next control instead of typing.
//
// UI thread only.
#ifndef QUARNEL_APP_TYPING_LOCK_H_
#define QUARNEL_APP_TYPING_LOCK_H_

#include <QObject>

class QKeyEvent;

namespace quarnel {

class TypingLock : public QObject {
 public:
  using QObject::QObject;

  // Puts the lock on a box.
  void Guard(QWidget* box);

  // True for a key press that would reach the box as a typed character.
  static bool WouldType(const QKeyEvent& key);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_TYPING_LOCK_H_
