// The toolbox picture, as a pixel map: a record card (blue title, two lines of
// text) above a silver navigation bar with "first" and "last" arrows around the
// current record.
#include "toolbox_picture.h"

#include <array>

namespace ostrel::designer {
namespace {

constexpr std::array<const char*, kToolboxPictureHeight> kPixels = {
    "..gggggggggggg..",  //
    "..gbbbbbbbbbbg..",  //
    "..gwwwwwwwwwwg..",  //
    "..gwkkkwkkkkwg..",  //
    "..gwwwwwwwwwwg..",  //
    "..gwkkkkwkkwwg..",  //
    "..gggggggggggg..",  //
    "................",  //
    "gggggggggggggggg",  //
    "gskssksssskssksg",  //
    "gskskkswwskksksg",  //
    "gskkkkswwskkkksg",  //
    "gskskkswwskksksg",  //
    "gskssksssskssksg",  //
    "gggggggggggggggg",  //
};

QRgb Colour(char code) {
  switch (code) {
    case 'k':
      return qRgb(0, 0, 0);
    case 'g':
      return qRgb(0x80, 0x80, 0x80);
    case 's':
      return qRgb(0xC0, 0xC0, 0xC0);
    case 'w':
      return qRgb(0xFF, 0xFF, 0xFF);
    case 'b':
      return qRgb(0x00, 0x00, 0x80);
    default:
      return qRgba(0, 0, 0, 0);
  }
}

}  // namespace

QImage ToolboxPicture() {
  QImage image(kToolboxPictureWidth, kToolboxPictureHeight, QImage::Format_ARGB32);
  for (int y = 0; y < kToolboxPictureHeight; ++y)
    for (int x = 0; x < kToolboxPictureWidth; ++x)
      image.setPixel(x, y, Colour(kPixels[y][x]));
  return image;
}

}  // namespace ostrel::designer
