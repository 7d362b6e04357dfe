// Modal windows on Qt: the package's message box (QMessageBox, one OK button, no
// icon; an error being handled is explained as error_box.h says, its description
// behind Show Details) and dialog forms built from a platform::FormModel (a fixed-size QDialog laid
// out in twips, 15 to a pixel at 96 DPI, scaled with the screen's logical DPI; no
// minimise, maximise, close or help button). In a form, Enter presses the default
// button and Esc the cancel button; any button click closes the form.
// Both are shown with no owner window, modal to the whole application.
#pragma once

#include <QDialog>
#include <memory>

#include "ostrel/platform/dialog.h"
#include "ostrel/platform/message_box.h"

namespace ostrel::qt {

class QtMessageBox : public platform::MessageBox {
 public:
  void Show(const std::string& text, const std::string& caption) override;
};

class QtDialogs : public platform::Dialogs {
 public:
  void ShowModal(const platform::FormModel& form) override;
  // Builds the window without showing it (for hosts that embed or inspect it).
  static std::unique_ptr<QDialog> Build(const platform::FormModel& form);
};

}  // namespace ostrel::qt
