// The package logo: a small database drum with a navigation arrow, drawn as vector
// shapes so it stays sharp at any size and pixel ratio. Dialogs show it for the
// picture element "imgLogo", stretched to fill its frame.
#pragma once

#include <QWidget>

namespace ostrel::qt {

class LogoWidget : public QWidget {
  Q_OBJECT
 public:
  explicit LogoWidget(QWidget* parent = nullptr);
  static void Paint(QPainter& painter, const QRectF& frame);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel::qt
