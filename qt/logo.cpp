// LogoWidget: the package logo painted into its frame.
#include "logo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ostrel::qt {
namespace {

// Design grid: 100 wide, 120 high.
constexpr double kGridW = 100, kGridH = 120;

// Draws back to front in grid units: the body first, then two seams, then the lid. The order
// matters because the lid covers the straight top edge that the body path leaves at y = 22.
void PaintDrum(QPainter& p) {
  QLinearGradient side(10, 0, 90, 0);
  side.setColorAt(0, QColor(0x1d, 0x4e, 0x89));
  side.setColorAt(0.45, QColor(0x5b, 0x9b, 0xd5));
  side.setColorAt(1, QColor(0x1d, 0x4e, 0x89));
  QPainterPath body;
  body.moveTo(10, 22);
  body.lineTo(10, 78);
  // Qt measures angles counter-clockwise from three o'clock, so this runs from the left point (10,
  // 78) down through y = 90 to (90, 78).
  body.arcTo(QRectF(10, 66, 80, 24), 180, 180);
  body.lineTo(90, 22);
  body.closeSubpath();
  p.setPen(QPen(QColor(0x12, 0x30, 0x56), 1.5));
  p.setBrush(side);
  p.drawPath(body);
  p.setBrush(Qt::NoBrush);
  // drawArc counts in sixteenths of a degree. The seam for y = 38 starts at the left at 38 and
  // dips to 50.
  for (double y : {38.0, 56.0})
    p.drawArc(QRectF(10, y - 12, 80, 24), 180 * 16, 180 * 16);
  p.setBrush(QColor(0xa9, 0xcf, 0xf2));
  p.drawEllipse(QRectF(10, 10, 80, 24));
}

void PaintArrow(QPainter& p) {
  QPainterPath arrow;
  arrow.moveTo(30, 100);
  arrow.lineTo(62, 100);
  arrow.lineTo(62, 90);
  arrow.lineTo(84, 106);
  arrow.lineTo(62, 122 - 4);
  arrow.lineTo(62, 112);
  arrow.lineTo(30, 112);
  arrow.closeSubpath();
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(QColor(0xe0, 0x8a, 0x1e));
  p.drawPath(arrow);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xe0, 0x8a, 0x1e));
  p.drawRect(QRectF(16, 98, 8, 16));
}

}  // namespace

LogoWidget::LogoWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("imgLogo"));
}

// Width and height scale separately, so a 200 by 120 frame doubles x and leaves y alone. The save
// and restore pair hands the painter back unchanged.
void LogoWidget::Paint(QPainter& painter, const QRectF& frame) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(frame.topLeft());
  painter.scale(frame.width() / kGridW, frame.height() / kGridH);
  PaintDrum(painter);
  PaintArrow(painter);
  painter.restore();
}

void LogoWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Paint(painter, QRectF(rect()));
}

}  // namespace ostrel::qt
