// The bar's 16 x 15 picture for a form designer's toolbox: a record card above a
// small navigation bar with its arrows, drawn pixel by pixel.
#pragma once

#include <QImage>

namespace ostrel::designer {

inline constexpr int kToolboxPictureWidth = 16;
inline constexpr int kToolboxPictureHeight = 15;

// An ARGB image of kToolboxPictureWidth x kToolboxPictureHeight pixels.
QImage ToolboxPicture();

}  // namespace ostrel::designer
