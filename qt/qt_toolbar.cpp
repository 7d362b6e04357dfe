// QtToolbar: keyed buttons over QActions of a QToolBar.
#include "ostrel/qt/qt_toolbar.h"

#include <QAction>
#include <QProxyStyle>
#include <QToolButton>
#include <algorithm>

#include "event_guard.h"
#include "ostrel/error.h"
#include "toolbar_images.h"
#include "twips.h"

namespace ostrel::qt {
namespace {

// Backs a toolbar's button collection with QActions and routes their clicks to one handler.
// QtButton is a shared handle on an action; QtButtons keeps the handles in the order they were
// added and finds them by key or position; QtToolbar owns the collection and the bar. A triggered
// action is matched to its handle in the list and goes to QtToolbar::Clicked, which asks the
// before-click hook and then calls the click handler. A handle may outlive its action: key, tip
// and image can still be read then, but reading or setting the enabled state throws.
class QtButton : public platform::Button {
 public:
  QtButton(QAction* action, std::string key, std::string tip, int image)
      : action_(action), key_(std::move(key)), tip_(std::move(tip)), image_(image) {}
  std::string Key() const override { return key_; }
  std::string ToolTipText() const override { return tip_; }
  int Image() const override { return image_; }
  bool Enabled() const override { return Live()->isEnabled(); }
  void setEnabled(bool enabled) override { Live()->setEnabled(enabled); }
  QAction* action() const { return action_; }
  void Detach() { action_ = nullptr; }

 private:
  QAction* Live() const {
    if (!action_)
      throw Error(kErrItemNotFound,
                  "The button \"" + key_ + "\" has been removed from the toolbar.");
    return action_;
  }
  // Turns null by itself when the bar deletes its actions, so Live() throws then just as it does
  // after Detach().
  QPointer<QAction> action_;
  std::string key_, tip_;
  int image_;
};

// Tight metrics, so that eight 20 x 20 pictures fit the bar's design size of
// 3300 x 450 twips (220 x 30 pixels at 96 DPI): 26-pixel buttons, no item margins.
class BarStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    switch (metric) {
      case PM_ToolBarItemMargin:
      case PM_ToolBarItemSpacing:
        return 0;
      case PM_ToolBarFrameWidth:
        return 1;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    // The size ignores the contents: 20 + 6 gives 26 pixels, so eight buttons take 208 of the
    // bar's 220.
    if (type == CT_ToolButton) return QSize(ToolbarImages::kSize + 6, ToolbarImages::kSize + 6);
    return QProxyStyle::sizeFromContents(type, option, size, widget);
  }
};

// Exact comparison, case included: "Save" and "save" are two different keys.
bool SameKey(const std::string& a, std::string_view b) {
  return a == b;
}

}  // namespace

class QtButtons : public platform::Buttons {
 public:
  explicit QtButtons(QtToolbar& owner) : owner_(owner) {}
  // Callers may still hold handles from Item() or Add(); detaching makes those throw instead of
  // reaching for an action.
  ~QtButtons() override {
    for (auto& b : buttons_)
      b->Detach();
  }
  int Count() const override { return static_cast<int>(buttons_.size()); }
  platform::ButtonPtr Item(std::string_view key) const override { return Find(key); }
  // Positions count from 1: ItemAt(1) is buttons_[0], and an empty toolbar refuses every index.
  platform::ButtonPtr ItemAt(int index) const override {
    if (index < 1 || index > Count())
      throw Error(kErrItemNotFound, "The toolbar has no button number " + std::to_string(index) +
                                        "; it holds " + std::to_string(Count()) + ".");
    return buttons_[index - 1];
  }
  platform::ButtonPtr Add(std::string key, std::string tool_tip, int image) override;
  void Remove(std::string_view key) override;
  // Returns null for an unknown key, where Find() throws.
  QAction* ActionOf(std::string_view key) const {
    auto it = Position(key);
    return it == buttons_.end() ? nullptr : (*it)->action();
  }

 private:
  using List = std::vector<std::shared_ptr<QtButton>>;
  List::const_iterator Position(std::string_view key) const {
    return std::find_if(buttons_.begin(), buttons_.end(),
                        [&](const auto& b) { return SameKey(b->Key(), key); });
  }
  std::shared_ptr<QtButton> Find(std::string_view key) const {
    auto it = Position(key);
    if (it == buttons_.end())
      throw Error(kErrItemNotFound,
                  "The toolbar has no button with the key \"" + std::string(key) + "\".");
    return *it;
  }

  QtToolbar& owner_;
  List buttons_;
};

platform::ButtonPtr QtButtons::Add(std::string key, std::string tool_tip, int image) {
  if (key.empty()) throw Error(kErrInvalidArgument, "A toolbar button needs a non-empty key.");
  if (Position(key) != buttons_.end())
    throw Error(kErrInvalidArgument, "The toolbar already has a button with the key \"" + key +
                                         "\"; keys must be unique.");
  // Picture() throws for a number outside the image list; calling it before the action is created
  // means a refused Add() leaves nothing behind. 0 gives a button without a picture.
  QIcon icon = image == 0 ? QIcon() : ToolbarImages::Picture(image);
  auto* action = new QAction(icon, QString(), owner_.bar_);
  action->setObjectName(QString::fromStdString(key));
  action->setToolTip(QString::fromStdString(tool_tip));
  // The key is moved only here, after the duplicate check and the object name have used it; the
  // tip is copied because the accessible name below needs it again.
  auto button = std::make_shared<QtButton>(action, std::move(key), tool_tip, image);
  QtButton* raw = button.get();
  // The raw pointer is only compared with the list's entries, so a button no longer in the list is
  // ignored. Capturing a shared_ptr instead would keep the button alive as long as the connection.
  QObject::connect(action, &QAction::triggered, owner_.bar_, [this, raw] {
    // Hold the button for the click: the handler may remove it.
    for (const auto& b : buttons_) {
      if (b.get() != raw) continue;
      std::shared_ptr<QtButton> held = b;
      owner_.Clicked(*held);
      return;
    }
  });
  owner_.bar_->addAction(action);
  if (QWidget* tool_button = owner_.bar_->widgetForAction(action)) {
    // Qt does not pass a widget's own style on to its children, so each tool button needs the
    // bar's style set for the 26-pixel size to apply.
    tool_button->setStyle(owner_.bar_->style());
    // Reachable with Tab, operated with Space, named for screen readers.
    tool_button->setFocusPolicy(Qt::TabFocus);
    tool_button->setAccessibleName(QString::fromStdString(tool_tip));
  }
  buttons_.push_back(std::move(button));
  return buttons_.back();
}

void QtButtons::Remove(std::string_view key) {
  auto it = Position(key);
  if (it == buttons_.end())
    throw Error(kErrItemNotFound,
                "The toolbar has no button with the key \"" + std::string(key) + "\" to remove.");
  // Erasing invalidates the iterator and may drop the last reference, so the button is held first;
  // its action is read before Detach() clears it.
  std::shared_ptr<QtButton> button = *it;
  buttons_.erase(it);
  QAction* action = button->action();
  button->Detach();
  owner_.bar_->removeAction(action);
  action->deleteLater();  // it may be the sender of the click being handled
}

QtToolbar::QtToolbar(QWidget* parent)
    : bar_(new QToolBar(parent)), buttons_(std::make_unique<QtButtons>(*this)) {
  bar_->setObjectName(QStringLiteral("tlbMain"));
  auto* style = new BarStyle;
  // setStyle() does not take ownership; as a child of the bar the style is deleted with it.
  style->setParent(bar_);
  bar_->setStyle(style);
  bar_->setMovable(false);
  bar_->setFloatable(false);
  bar_->setIconSize(QSize(ToolbarImages::kSize, ToolbarImages::kSize));
  bar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  bar_->setContextMenuPolicy(Qt::PreventContextMenu);
}

QtToolbar::~QtToolbar() {
  // The buttons go before the bar, so their handles are detached while the actions still exist.
  buttons_.reset();
  delete bar_.data();
}

platform::Buttons& QtToolbar::Buttons() {
  return *buttons_;
}

// Qt sets this attribute only for an explicit setEnabled(false), so a bar that is grey merely
// because its parent is disabled still counts as enabled.
bool QtToolbar::Enabled() const {
  return !bar_->testAttribute(Qt::WA_ForceDisabled);
}

void QtToolbar::setEnabled(bool enabled) {
  bar_->setEnabled(enabled);
}

// Takes twips: at 15 twips per pixel, 3300 x 450 becomes 220 x 30 pixels. Negative sizes become 0,
// while a negative left or top is kept.
void QtToolbar::Move(double left, double top, double width, double height) {
  const double tpp = TwipsPerPixel(bar_);
  bar_->setGeometry(PixelsFromTwips(left, tpp), PixelsFromTwips(top, tpp),
                    std::max(0, PixelsFromTwips(width, tpp)),
                    std::max(0, PixelsFromTwips(height, tpp)));
}

void QtToolbar::setButtonClick(std::function<void(platform::Button&)> handler) {
  click_ = std::move(handler);
}

void QtToolbar::setBeforeClick(std::function<bool(platform::Button&)> hook) {
  before_click_ = std::move(hook);
}

QAction* QtToolbar::action(std::string_view key) const {
  return buttons_->ActionOf(key);
}

void QtToolbar::Clicked(platform::Button& button) {
  if (!button.Enabled() || !Enabled()) return;
  bool go = true;
  // The click handler is skipped when the hook returns false and also when Guarded() reports
  // failure; without a hook, go stays true.
  if (before_click_ && !Guarded([&] { go = before_click_(button); })) return;
  if (go && click_) Guarded([&] { click_(button); });
}

}  // namespace ostrel::qt
