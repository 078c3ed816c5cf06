// CaptionButton: a push button whose caption wraps at the button's width, so
// that a caption wider than its button (such as "添加被筛选文件" on a 70 px
// button two lines high) shows whole instead of clipped, and that Enter
// presses while it has the focus, as Space does. UI thread only.
#ifndef QUARNEL_APP_CAPTION_BUTTON_H_
#define QUARNEL_APP_CAPTION_BUTTON_H_

#include <QPushButton>

namespace quarnel {

class CaptionButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Enter without being a default button: a default button would take Enter
  // from every other control of the window, and autoDefault has the style
  // draw the button smaller, leaving room for a default frame.
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CAPTION_BUTTON_H_
