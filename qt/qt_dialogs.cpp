// QtMessageBox and QtDialogs: the modal windows of the package.
#include "ostrel/qt/qt_dialogs.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <exception>

#include "logo.h"
#include "ostrel/about_box.h"
#include "ostrel/error.h"
#include "ostrel/qt/error_box.h"
#include "twips.h"

namespace ostrel::qt {
namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// A form whose Esc presses its cancel button (QDialog's own Esc calls reject()).
class FormDialog : public QDialog {
 public:
  FormDialog() : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {}
  QPushButton* cancel = nullptr;
  void reject() override {
    if (cancel) {
      cancel->click();
    } else {
      QDialog::reject();
    }
  }
};

QRect Frame(const platform::FormElement& e, double tpp) {
  return QRect(PixelsFromTwips(e.left, tpp), PixelsFromTwips(e.top, tpp),
               PixelsFromTwips(e.width, tpp), PixelsFromTwips(e.height, tpp));
}

QWidget* MakeLabel(const platform::FormElement& e, QWidget* parent) {
  auto* label = new QLabel(Q(e.text), parent);
  if (e.black_text) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
  }
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// The package logo is drawn; any other picture is an image file or Qt resource.
QWidget* MakePicture(const platform::FormElement& e, QWidget* parent) {
  if (e.text == kAboutLogoImage) return new LogoWidget(parent);
  QPixmap picture(Q(e.text));
  if (picture.isNull()) return new LogoWidget(parent);
  auto* label = new QLabel(parent);
  label->setPixmap(picture);
  label->setScaledContents(true);
  return label;
}

QWidget* MakeButton(const platform::FormElement& e, FormDialog* dialog) {
  auto* button = new QPushButton(Q(e.text), dialog);
  button->setDefault(e.is_default);
  button->setAutoDefault(e.is_default);
  if (e.is_cancel) dialog->cancel = button;
  QObject::connect(button, &QPushButton::clicked, dialog,
                   [dialog] { dialog->done(QDialog::Accepted); });
  return button;
}

QWidget* MakeElement(const platform::FormElement& e, FormDialog* dialog) {
  switch (e.kind) {
    case platform::FormElement::Kind::kLabel:
      return MakeLabel(e, dialog);
    case platform::FormElement::Kind::kPicture:
      return MakePicture(e, dialog);
    case platform::FormElement::Kind::kButton:
      return MakeButton(e, dialog);
  }
  return nullptr;
}

}  // namespace

// Called while an error is being handled (ShowError), the box explains it and keeps
// the text it was given, the error's own wording, behind Show Details. Without one
// it shows the text as it is.
void QtMessageBox::Show(const std::string& text, const std::string& caption) {
  if (const std::exception_ptr pending = std::current_exception()) {
    std::int32_t number = kErrGeneric;
    try {
      std::rethrow_exception(pending);
    } catch (const Error& e) {
      number = e.Number();
    } catch (...) {
      // not one of ours: explained as a failure in general
    }
    MakeErrorBox(nullptr, Q(caption), number, Q(text))->exec();
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, Q(caption), Q(text), QMessageBox::Ok);
  box.setObjectName(QStringLiteral("OstrelMessageBox"));
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
}

std::unique_ptr<QDialog> QtDialogs::Build(const platform::FormModel& form) {
  auto dialog = std::make_unique<FormDialog>();
  const double tpp = TwipsPerPixel(nullptr);
  dialog->setObjectName(Q(form.name));
  dialog->setWindowTitle(Q(form.caption));
  QWidget* first_default = nullptr;
  for (const platform::FormElement& e : form.elements) {
    QWidget* widget = MakeElement(e, dialog.get());
    widget->setObjectName(Q(e.name));
    QRect frame = Frame(e, tpp);
    // Text never clips: a label is at least one line of its font high.
    if (e.kind == platform::FormElement::Kind::kLabel)
      frame.setHeight(std::max(frame.height(), widget->fontMetrics().height()));
    widget->setGeometry(frame);
    if (e.is_default && !first_default) first_default = widget;
  }
  dialog->setFixedSize(PixelsFromTwips(form.client_width, tpp),
                       PixelsFromTwips(form.client_height, tpp));
  if (first_default) first_default->setFocus();
  return dialog;
}

void QtDialogs::ShowModal(const platform::FormModel& form) {
  std::unique_ptr<QDialog> dialog = Build(form);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->exec();
}

}  // namespace ostrel::qt
