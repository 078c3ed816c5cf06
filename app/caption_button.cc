#include "app/caption_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace quarnel {

void CaptionButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QString caption = option.text;
  // The style draws the bevel; the caption is drawn here, wrapped.
  option.text.clear();
  painter.drawControl(QStyle::CE_PushButton, option);
  const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  painter.drawItemText(area, Qt::AlignCenter | Qt::TextWordWrap, palette(), isEnabled(),
                       caption, QPalette::ButtonText);
}

}  // namespace quarnel
