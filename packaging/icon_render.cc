// Draws the icon's PNG sizes from its SVG at build time. The icon is made of
// rounded rectangles only, so this reads just those (<rect> with x, y, width,
// height, rx, ry and a fill colour) and refuses anything else in the file,
// rather than pulling in a full SVG renderer; a shape it would draw wrongly
// stops the build instead.
//
//   icon_render ICON.svg OUT_DIR SIZE...
//
// writes OUT_DIR/<SIZE>x<SIZE>/apps/<ICON>.png for every SIZE, the layout of
// an icon theme's folder.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <cstdio>
#include <vector>

namespace {

struct Shape {
  QRectF rect;
  double rx = 0;
  double ry = 0;
  QColor fill;
};

struct Icon {
  QRectF view_box;
  std::vector<Shape> shapes;
};

bool Refuse(const QString& path, const QString& why) {
  std::fprintf(stderr, "icon_render: %s: %s\n", qPrintable(path), qPrintable(why));
  return false;
}

bool ReadRect(const QXmlStreamAttributes& attributes, Shape* shape, QString* why) {
  static const QStringList kKnown = {"x", "y", "width", "height", "rx", "ry", "fill"};
  for (const QXmlStreamAttribute& attribute : attributes) {
    if (!kKnown.contains(attribute.name().toString())) {
      *why = "rect attribute " + attribute.name().toString() + " is not drawn here";
      return false;
    }
  }
  auto number = [&](const char* name) {
    return attributes.value(QString::fromLatin1(name)).toDouble();
  };
  shape->rect = QRectF(number("x"), number("y"), number("width"), number("height"));
  // As in SVG, a corner with only one radius given is round.
  shape->rx = attributes.hasAttribute("rx") ? number("rx") : number("ry");
  shape->ry = attributes.hasAttribute("ry") ? number("ry") : shape->rx;
  shape->fill = QColor(attributes.value("fill").toString());
  if (!shape->fill.isValid() || shape->rect.isEmpty()) {
    *why = "a rect needs a size and a fill colour";
    return false;
  }
  return true;
}

// Reads ICON.svg into `icon`; false, with a message, on anything this
// program would not draw as a full renderer would.
bool ReadIcon(const QString& path, Icon* icon) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return Refuse(path, file.errorString());
  QXmlStreamReader xml(&file);
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const QString name = xml.name().toString();
    if (name == "svg") {
      const QStringList box =
          xml.attributes().value("viewBox").toString().split(' ', Qt::SkipEmptyParts);
      if (box.size() != 4) return Refuse(path, "the svg element needs a viewBox");
      icon->view_box = QRectF(box[0].toDouble(), box[1].toDouble(), box[2].toDouble(),
                              box[3].toDouble());
    } else if (name == "rect") {
      Shape shape;
      QString why;
      if (!ReadRect(xml.attributes(), &shape, &why)) return Refuse(path, why);
      icon->shapes.push_back(shape);
    } else if (name == "title" || name == "desc") {
      xml.skipCurrentElement();
    } else {
      return Refuse(path, "element " + name + " is not drawn here");
    }
  }
  if (xml.hasError()) return Refuse(path, xml.errorString());
  if (icon->view_box.isEmpty() || icon->shapes.empty()) {
    return Refuse(path, "nothing to draw");
  }
  return true;
}

QImage Render(const Icon& icon, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.scale(size / icon.view_box.width(), size / icon.view_box.height());
  painter.translate(-icon.view_box.topLeft());
  for (const Shape& shape : icon.shapes) {
    painter.setBrush(shape.fill);
    painter.drawRoundedRect(shape.rect, shape.rx, shape.ry);
  }
  painter.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: icon_render ICON.svg OUT_DIR SIZE...\n");
    return 2;
  }
  const QString svg = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  Icon icon;
  if (!ReadIcon(svg, &icon)) return 1;
  const QString stem = QFileInfo(svg).completeBaseName();
  for (int i = 3; i < argc; ++i) {
    const int size = QString::fromLocal8Bit(argv[i]).toInt();
    if (size <= 0) {
      std::fprintf(stderr, "icon_render: not a size: %s\n", argv[i]);
      return 2;
    }
    const QString dir = QString("%1/%2x%2/apps").arg(out).arg(size);
    const QString png = dir + "/" + stem + ".png";
    if (!QDir().mkpath(dir) || !Render(icon, size).save(png, "PNG")) {
      std::fprintf(stderr, "icon_render: cannot write %s\n", qPrintable(png));
      return 1;
    }
  }
  return 0;
}
