// The eight button glyphs, drawn on a 20 x 20 design grid and scaled to the pixel
// size asked for; an icon engine hands them to Qt at the screen's pixel ratio.
#include "toolbar_images.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <string>

#include "ostrel/error.h"

namespace ostrel::qt {
namespace {

QPolygonF Triangle(QPointF tip, double base_x, double half_height) {
  return QPolygonF(
      {tip, QPointF(base_x, tip.y() - half_height), QPointF(base_x, tip.y() + half_height)});
}

void FillPolygon(QPainter& p, const QPolygonF& polygon) {
  QPainterPath path;
  path.addPolygon(polygon);
  path.closeSubpath();
  p.fillPath(path, p.brush());
}

void DrawStrokes(QPainter& p, const QColor& color, std::initializer_list<QLineF> lines) {
  QPen pen(color, 2.4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
  p.setPen(pen);
  for (const QLineF& line : lines)
    p.drawLine(line);
}

// All coordinates below are on the 20 x 20 grid; whole numbers fall on pixel edges
// at the 1x size so bars and bars of the plus/minus stay sharp there.
void DrawGlyph(QPainter& p, int number, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  switch (number) {
    case 1:  // First: bar on the left, triangle pointing left towards it
      p.fillRect(QRectF(4, 5, 2, 10), color);
      FillPolygon(p, Triangle(QPointF(7, 10), 15, 5));
      break;
    case 2:  // Previous
      FillPolygon(p, Triangle(QPointF(6, 10), 13, 6));
      break;
    case 3:  // Next
      FillPolygon(p, Triangle(QPointF(14, 10), 7, 6));
      break;
    case 4:  // Last: triangle pointing right towards a bar on the right
      FillPolygon(p, Triangle(QPointF(13, 10), 5, 5));
      p.fillRect(QRectF(14, 5, 2, 10), color);
      break;
    case 5:  // Add: plus sign
      p.fillRect(QRectF(4, 9, 12, 2), color);
      p.fillRect(QRectF(9, 4, 2, 12), color);
      break;
    case 6:  // Delete: minus sign
      p.fillRect(QRectF(4, 9, 12, 2), color);
      break;
    case 7:  // Save: check mark
      DrawStrokes(p, color, {QLineF(4.5, 10, 8.5, 14), QLineF(8.5, 14, 15.5, 5.5)});
      break;
    case 8:  // Undo: diagonal cross
      DrawStrokes(p, color, {QLineF(5.5, 5.5, 14.5, 14.5), QLineF(14.5, 5.5, 5.5, 14.5)});
      break;
  }
}

class GlyphEngine : public QIconEngine {
 public:
  explicit GlyphEngine(int number) : number_(number) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QColor color = mode == QIcon::Disabled ? QColor(128, 128, 128) : QColor(Qt::black);
    ToolbarImages::Draw(*painter, number_, QRectF(rect), color);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QIconEngine* clone() const override { return new GlyphEngine(number_); }
  QString key() const override { return QStringLiteral("OstrelGlyph"); }

 private:
  int number_;
};

}  // namespace

QIcon ToolbarImages::Picture(int number) {
  if (number < 1 || number > kCount)
    throw Error(kErrInvalidArgument, "Picture " + std::to_string(number) +
                                         " is not in the image list; use a number from 1 to " +
                                         std::to_string(kCount) + ", or 0 for no picture.");
  return QIcon(new GlyphEngine(number));
}

void ToolbarImages::Draw(QPainter& painter, int number, const QRectF& frame, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, number == 7 || number == 8 || number <= 4);
  painter.translate(frame.topLeft());
  painter.scale(frame.width() / kSize, frame.height() / kSize);
  DrawGlyph(painter, number, color);
  painter.restore();
}

}  // namespace ostrel::qt
