// Twip/pixel conversion from the screen's logical DPI.
#include "twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace ostrel::qt {

// Derives twips per pixel from the horizontal logical DPI, the ratio by which PixelsFromTwips
// divides.
double TwipsPerPixel(const QWidget* widget) {
  double dpi = 96;
  if (widget) {
    dpi = widget->logicalDpiX();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    dpi = screen->logicalDotsPerInchX();
  }
  if (dpi <= 0) dpi = 96;
  return 1440.0 / dpi;
}

int PixelsFromTwips(double twips, double twips_per_pixel) {
  // Halves round away from zero: 22.5 twips at 15 give 2 pixels.
  return static_cast<int>(std::lround(twips / twips_per_pixel));
}

}  // namespace ostrel::qt
