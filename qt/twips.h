// Twips on Qt screens: the component measures in twips, 15 to a pixel at 96 DPI; on
// a screen with another logical DPI the ratio scales with it (at 144 DPI a pixel is
// 10 twips).
#pragma once

class QWidget;

namespace ostrel::qt {

// Twips per logical pixel for `widget`'s screen, or the primary screen when
// `widget` is null.
double TwipsPerPixel(const QWidget* widget);
int PixelsFromTwips(double twips, double twips_per_pixel);

}  // namespace ostrel::qt
