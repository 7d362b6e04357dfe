// The fault-injecting platform of the component's tests (see faulty_platform.h).
#include "faulty_platform.h"

#include <functional>
#include <utility>

#include "ostrel/error.h"

namespace ostrel::test {

// Puts a checking layer around the headless platform, so that a test can make one named call fail.
// Each override passes its own name, such as "Timer.setEnabled", to this check before forwarding,
// so a failing call throws and never reaches the real target. The wrappers share one Faults by
// reference, which lets a test switch failures on and off after the component has been built.
// Names are matched exactly, so a misspelt one makes nothing fail.
void Faults::Check(const std::string& call) const {
  if (failing.count(call)) throw Error(kErrGeneric, call + " failed (injected).");
}

namespace {

class FaultyButton : public platform::ButtonWrapper {
 public:
  FaultyButton(platform::ButtonPtr target, const Faults& faults)
      : ButtonWrapper(std::move(target)), faults_(faults) {}
  std::string Key() const override {
    faults_.Check("Button.Key");
    return ButtonWrapper::Key();
  }
  bool Enabled() const override {
    faults_.Check("Button.Enabled");
    return ButtonWrapper::Enabled();
  }
  void setEnabled(bool enabled) override {
    faults_.Check("Button.setEnabled");
    ButtonWrapper::setEnabled(enabled);
  }

 private:
  // A reference, not a copy: the set is changed after the wrappers exist, and its owner must
  // outlive them.
  const Faults& faults_;
};

class FaultyButtons : public platform::ButtonsWrapper {
 public:
  FaultyButtons(platform::Buttons& target, const Faults& faults)
      : ButtonsWrapper(target), faults_(faults) {}
  platform::ButtonPtr Add(std::string key, std::string tool_tip, int image) override {
    faults_.Check("Buttons.Add");
    return ButtonsWrapper::Add(std::move(key), std::move(tool_tip), image);
  }

 protected:
  // Makes a new wrapper on each call, so a FaultyButton must hold no state of its own; key and
  // enabled state stay in the wrapped button.
  platform::ButtonPtr Wrap(platform::ButtonPtr button) const override {
    return std::make_shared<FaultyButton>(std::move(button), faults_);
  }

 private:
  const Faults& faults_;
};

class FaultyToolbar : public platform::ToolbarWrapper {
 public:
  // The base takes the target first, leaving the parameter empty, so the buttons are reached
  // through Target(). Going to the target directly also means that "Toolbar.Buttons" cannot fail
  // during construction.
  FaultyToolbar(std::unique_ptr<platform::Toolbar> target, const Faults& faults)
      : ToolbarWrapper(std::move(target)), faults_(faults), buttons_(Target().Buttons(), faults) {}
  // Hands out the wrapped collection; returning the target's own would let button calls slip past
  // the checks.
  platform::Buttons& Buttons() override {
    faults_.Check("Toolbar.Buttons");
    return buttons_;
  }
  void setEnabled(bool enabled) override {
    faults_.Check("Toolbar.setEnabled");
    ToolbarWrapper::setEnabled(enabled);
  }
  void Move(double left, double top, double width, double height) override {
    faults_.Check("Toolbar.Move");
    ToolbarWrapper::Move(left, top, width, height);
  }

 protected:
  // Wraps the clicked button for the handler too, so "Button.Key" can fail inside a click. The
  // empty deleter is needed because the button belongs to someone else and must not be freed here.
  // The wrapper lives only for the call, so a handler must not keep a reference to it.
  void WrapClicked(platform::Button& button,
                   const std::function<void(platform::Button&)>& handler) override {
    FaultyButton clicked(platform::ButtonPtr(&button, [](platform::Button*) {}), faults_);
    handler(clicked);
  }

 private:
  const Faults& faults_;
  FaultyButtons buttons_;
};

class FaultyTimer : public platform::TimerWrapper {
 public:
  FaultyTimer(std::unique_ptr<platform::Timer> target, const Faults& faults)
      : TimerWrapper(std::move(target)), faults_(faults) {}
  // The check ignores the argument, so turning the timer off fails just as turning it on does.
  void setEnabled(bool enabled) override {
    faults_.Check("Timer.setEnabled");
    TimerWrapper::setEnabled(enabled);
  }

 private:
  const Faults& faults_;
};

// Borrows its target, unlike the toolbar and timer wrappers, which own theirs; the container must
// outlive this object.
class FaultyContainer : public platform::ContainerWrapper {
 public:
  FaultyContainer(platform::Container& target, const Faults& faults)
      : ContainerWrapper(target), faults_(faults) {}
  double ScaleWidth() const override {
    faults_.Check("Container.ScaleWidth");
    return ContainerWrapper::ScaleWidth();
  }
  void setMousePointer(int pointer) override {
    faults_.Check("Container.setMousePointer");
    ContainerWrapper::setMousePointer(pointer);
  }
  void DataMemberChanged(const std::string& data_member) override {
    faults_.Check("Container.DataMemberChanged");
    ContainerWrapper::DataMemberChanged(data_member);
  }

 private:
  const Faults& faults_;
};

class FaultyMessageBox : public platform::MessageBoxWrapper {
 public:
  FaultyMessageBox(platform::MessageBox& target, const Faults& faults)
      : MessageBoxWrapper(target), faults_(faults) {}
  // On failure the text never reaches the real box, so that box's count does not rise.
  void Show(const std::string& text, const std::string& caption) override {
    faults_.Check("MessageBox.Show");
    MessageBoxWrapper::Show(text, caption);
  }

 private:
  const Faults& faults_;
};

class FaultyDialogs : public platform::DialogsWrapper {
 public:
  FaultyDialogs(platform::Dialogs& target, const Faults& faults)
      : DialogsWrapper(target), faults_(faults) {}
  void ShowModal(const platform::FormModel& form) override {
    faults_.Check("Dialogs.ShowModal");
    DialogsWrapper::ShowModal(form);
  }

 private:
  const Faults& faults_;
};

}  // namespace

// Only calls made through this object are checked; a test can still use the headless target
// directly to look at results while a failure is switched on.
FaultyPlatform::FaultyPlatform(headless::HeadlessPlatform& target)
    : PlatformWrapper(target),
      container_(std::make_unique<FaultyContainer>(target.Container(), faults)),
      message_box_(std::make_unique<FaultyMessageBox>(target.MessageBox(), faults)),
      dialogs_(std::make_unique<FaultyDialogs>(target.Dialogs(), faults)) {}

std::unique_ptr<platform::Toolbar> FaultyPlatform::CreateToolbar() {
  std::unique_ptr<platform::Toolbar> made = PlatformWrapper::CreateToolbar();
  // The plain pointer is taken before ownership moves into the wrapper. It lets tests click and
  // read the real toolbar without the checks, and is valid only as long as the wrapper lives. A
  // further call replaces it with the newest toolbar.
  toolbar = dynamic_cast<headless::HeadlessToolbar*>(made.get());
  return std::make_unique<FaultyToolbar>(std::move(made), faults);
}

std::unique_ptr<platform::Timer> FaultyPlatform::CreateTimer() {
  return std::make_unique<FaultyTimer>(PlatformWrapper::CreateTimer(), faults);
}

}  // namespace ostrel::test
