// Pass-through wrappers of the platform interfaces: each forwards every call to the
// object it wraps, so that a subclass can change one call and leave the rest alone
// (a test that makes one call fail, a host that logs or counts some calls).
// Objects the wrapped platform creates (toolbars, timers) are owned by their
// wrappers; the container, message box and dialogs are referenced and must outlive
// them. The wrappers pass calls on as they come and add no state of their own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/platform/platform.h"

namespace ostrel::platform {

class ButtonWrapper : public Button {
 public:
  explicit ButtonWrapper(ButtonPtr target) : target_(std::move(target)) {}
  std::string Key() const override { return target_->Key(); }
  std::string ToolTipText() const override { return target_->ToolTipText(); }
  int Image() const override { return target_->Image(); }
  bool Enabled() const override { return target_->Enabled(); }
  void setEnabled(bool enabled) override { target_->setEnabled(enabled); }
  const ButtonPtr& Target() const { return target_; }

 private:
  ButtonPtr target_;
};

// Buttons found or added come back as the wrapped collection hands them out;
// override Wrap to hand out wrappers of them instead.
class ButtonsWrapper : public Buttons {
 public:
  explicit ButtonsWrapper(Buttons& target) : target_(target) {}
  int Count() const override { return target_.Count(); }
  ButtonPtr Item(std::string_view key) const override { return Wrap(target_.Item(key)); }
  ButtonPtr ItemAt(int index) const override { return Wrap(target_.ItemAt(index)); }
  ButtonPtr Add(std::string key, std::string tool_tip, int image) override {
    return Wrap(target_.Add(std::move(key), std::move(tool_tip), image));
  }
  void Remove(std::string_view key) override { target_.Remove(key); }
  Buttons& Target() const { return target_; }

 protected:
  virtual ButtonPtr Wrap(ButtonPtr button) const { return button; }

 private:
  Buttons& target_;
};

// The click handler receives the wrapped toolbar's button; override WrapClicked to
// hand the handler something else for it.
class ToolbarWrapper : public Toolbar {
 public:
  explicit ToolbarWrapper(std::unique_ptr<Toolbar> target) : target_(std::move(target)) {}
  platform::Buttons& Buttons() override { return target_->Buttons(); }
  bool Enabled() const override { return target_->Enabled(); }
  void setEnabled(bool enabled) override { target_->setEnabled(enabled); }
  void Move(double left, double top, double width, double height) override {
    target_->Move(left, top, width, height);
  }
  void setButtonClick(std::function<void(Button&)> handler) override {
    if (!handler) return target_->setButtonClick(nullptr);
    target_->setButtonClick(
        [this, handler = std::move(handler)](Button& button) { WrapClicked(button, handler); });
  }
  Toolbar& Target() const { return *target_; }

 protected:
  virtual void WrapClicked(Button& button, const std::function<void(Button&)>& handler) {
    handler(button);
  }

 private:
  std::unique_ptr<Toolbar> target_;
};

class TimerWrapper : public Timer {
 public:
  explicit TimerWrapper(std::unique_ptr<Timer> target) : target_(std::move(target)) {}
  int Interval() const override { return target_->Interval(); }
  void setInterval(int milliseconds) override { target_->setInterval(milliseconds); }
  bool Enabled() const override { return target_->Enabled(); }
  void setEnabled(bool enabled) override { target_->setEnabled(enabled); }
  void setHandler(std::function<void()> handler) override {
    target_->setHandler(std::move(handler));
  }
  Timer& Target() const { return *target_; }

 private:
  std::unique_ptr<Timer> target_;
};

class ContainerWrapper : public Container {
 public:
  explicit ContainerWrapper(Container& target) : target_(target) {}
  double ScaleWidth() const override { return target_.ScaleWidth(); }
  double ScaleHeight() const override { return target_.ScaleHeight(); }
  int MousePointer() const override { return target_.MousePointer(); }
  void setMousePointer(int pointer) override { target_.setMousePointer(pointer); }
  void setDataSource(DataSource* source) override { target_.setDataSource(source); }
  void Bind(DataConsumer* consumer, const std::string& data_member) override {
    target_.Bind(consumer, data_member);
  }
  void Unbind(DataConsumer* consumer) override { target_.Unbind(consumer); }
  void DataMemberChanged(const std::string& data_member) override {
    target_.DataMemberChanged(data_member);
  }
  Container& Target() const { return target_; }

 private:
  Container& target_;
};

class MessageBoxWrapper : public MessageBox {
 public:
  explicit MessageBoxWrapper(MessageBox& target) : target_(target) {}
  void Show(const std::string& text, const std::string& caption) override {
    target_.Show(text, caption);
  }
  MessageBox& Target() const { return target_; }

 private:
  MessageBox& target_;
};

class DialogsWrapper : public Dialogs {
 public:
  explicit DialogsWrapper(Dialogs& target) : target_(target) {}
  void ShowModal(const FormModel& form) override { target_.ShowModal(form); }
  Dialogs& Target() const { return target_; }

 private:
  Dialogs& target_;
};

// The platform itself: hands out what the wrapped platform makes and holds.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  std::unique_ptr<platform::Toolbar> CreateToolbar() override { return target_.CreateToolbar(); }
  std::unique_ptr<platform::Timer> CreateTimer() override { return target_.CreateTimer(); }
  platform::Container& Container() override { return target_.Container(); }
  platform::MessageBox& MessageBox() override { return target_.MessageBox(); }
  platform::Dialogs& Dialogs() override { return target_.Dialogs(); }
  corvel::CallRunner& ServerCalls() override { return target_.ServerCalls(); }
  Platform& Target() const { return target_; }

 private:
  Platform& target_;
};

}  // namespace ostrel::platform
