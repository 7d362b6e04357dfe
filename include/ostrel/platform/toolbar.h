// The toolbar the component shows: push buttons found by key, each with a picture
// number (1-based, into the toolbar's image list) and a tool tip. A disabled button,
// or any button of a disabled toolbar, delivers no click. Failures throw
// ostrel::Error; finding a key the toolbar does not hold throws kErrItemNotFound.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::platform {

class Button {
 public:
  virtual ~Button() = default;
  virtual std::string Key() const = 0;
  virtual std::string ToolTipText() const = 0;
  virtual int Image() const = 0;
  virtual bool Enabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;
};
using ButtonPtr = std::shared_ptr<Button>;

class Buttons {
 public:
  virtual ~Buttons() = default;
  virtual int Count() const = 0;
  virtual ButtonPtr Item(std::string_view key) const = 0;  // throws kErrItemNotFound
  virtual ButtonPtr ItemAt(int index) const = 0;           // 1-based, toolbar order
  // Appends a button (a key already present throws kErrInvalidArgument).
  virtual ButtonPtr Add(std::string key, std::string tool_tip, int image) = 0;
  virtual void Remove(std::string_view key) = 0;  // throws kErrItemNotFound
};

class Toolbar {
 public:
  virtual ~Toolbar() = default;
  virtual platform::Buttons& Buttons() = 0;
  virtual bool Enabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  // In the container's scale units (twips for the component).
  virtual void Move(double left, double top, double width, double height) = 0;
  // The one click handler; called with the clicked button.
  virtual void setButtonClick(std::function<void(Button&)> handler) = 0;
};

}  // namespace ostrel::platform
