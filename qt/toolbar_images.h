// The bar's image list: eight 20 x 20 button pictures, numbered 1 to 8 (First,
// Previous, Next, Last, Add, Delete, Save, Undo). Each is a black glyph on a
// transparent ground, drawn as vector shapes at whatever pixel size a screen asks
// for, so the pictures stay crisp at every device pixel ratio. Disabled buttons get
// the same glyph in grey.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace ostrel::qt {

class ToolbarImages {
 public:
  static constexpr int kCount = 8;
  static constexpr int kSize = 20;  // logical pixels, width and height

  // Picture `number` (1-based). Throws ostrel::Error(kErrInvalidArgument) outside
  // 1..kCount.
  static QIcon Picture(int number);
  // Draws glyph `number` into `frame` (a 20 x 20 design grid scaled to the frame).
  static void Draw(QPainter& painter, int number, const QRectF& frame, const QColor& color);
};

}  // namespace ostrel::qt
