// Saves a picture of the whole X screen once a window shows on it, and
// prints the place and size of what is drawn on the black root window:
// "x y width height". Used to look at the real program under Xvfb.
//
//   screen_grab OUT.png
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>

namespace {

// The smallest rectangle holding every pixel that is not black.
QRect DrawnArea(const QImage& image) {
  int left = image.width(), top = image.height(), right = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if ((line[x] & 0xffffff) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: screen_grab OUT.png\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  // Waits until the drawing has settled: the same area twice in a row.
  QImage image;
  QRect last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    QThread::msleep(200);
    image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const QRect area = DrawnArea(image);
    if (!area.isNull() && area == last) break;
    last = area;
  }
  if (!image.save(QString::fromLocal8Bit(argv[1]))) return 1;
  const QRect area = DrawnArea(image);
  std::printf("%d %d %d %d\n", area.x(), area.y(), area.width(), area.height());
  return area.isNull() ? 1 : 0;
}
