// Dialog forms: a modal window laid out in twips from labels, a stretched picture
// and push buttons. The shell describes a form; the platform builds and shows it.
#pragma once

#include <string>
#include <vector>

namespace ostrel::platform {

struct FormElement {
  enum class Kind { kLabel, kPicture, kButton };
  Kind kind = Kind::kLabel;
  std::string name;                              // e.g. "lblTitle"
  int left = 0, top = 0, width = 0, height = 0;  // twips
  std::string text;  // label text or button caption; picture: an image resource name
  bool black_text = false;
  bool is_default = false;  // Enter presses it
  bool is_cancel = false;   // Esc presses it
};

struct FormModel {
  std::string name;                         // e.g. "frmAbout"
  std::string caption;                      // window caption
  int client_width = 0, client_height = 0;  // twips
  std::vector<FormElement> elements;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Builds a fresh window for `form`, shows it modally with no owner and returns
  // once it has been closed. Throws ostrel::Error on failure.
  virtual void ShowModal(const FormModel& form) = 0;
};

}  // namespace ostrel::platform
