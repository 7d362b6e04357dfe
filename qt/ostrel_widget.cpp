// OstrelWidget: the component on its Qt platform, its settings as properties, its
// events as signals, and its keyboard shortcuts.
#include "ostrel/qt/ostrel_widget.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QResizeEvent>
#include <vector>

#include "event_guard.h"
#include "ostrel/qt/binding_set.h"
#include "ostrel/qt/qt_toolbar.h"
#include "ostrel/qt/recordset_model.h"
#include "ostrel/qt/settings_property_bag.h"
#include "ostrel/qt/translations.h"
#include "twips.h"

namespace ostrel {
namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

struct Shortcut {
  const char* key;
  QKeyCombination keys;
};

// See the table in ostrel_widget.h.
const Shortcut kShortcuts[] = {
    {"First", Qt::ALT | Qt::Key_Home},     {"Previous", Qt::CTRL | Qt::Key_PageUp},
    {"Next", Qt::CTRL | Qt::Key_PageDown}, {"Last", Qt::ALT | Qt::Key_End},
    {"Add", Qt::CTRL | Qt::Key_N},         {"Delete", Qt::CTRL | Qt::SHIFT | Qt::Key_Delete},
    {"Save", Qt::CTRL | Qt::Key_S},        {"Undo", QKeyCombination(Qt::Key_Escape)},
};

const Shortcut* FindShortcut(const QKeyEvent& key) {
  QKeyCombination pressed(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key()));
  for (const Shortcut& s : kShortcuts)
    if (s.keys == pressed) return &s;
  return nullptr;
}

// Whether `widget` asks for `key` itself, as it would before a Qt shortcut took it.
bool WantsKey(QWidget* widget, const QKeyEvent& key) {
  QKeyEvent probe(QEvent::ShortcutOverride, key.key(), key.modifiers(), key.text(),
                  key.isAutoRepeat(), static_cast<quint16>(key.count()));
  probe.ignore();
  QCoreApplication::sendEvent(widget, &probe);
  return probe.isAccepted();
}

}  // namespace

// The bar's keys are not Qt shortcuts, which would be ambiguous with a host's action
// on the same key and apply to the whole window. The bar looks at a key press once
// no shortcut of the host has taken it, only when the focus is inside the widget
// that holds the bar, and only when the focused widget does not ask for the key
// (ShortcutOverride), exactly as a Qt shortcut would defer to it; a key that widget
// then leaves unused reaches its parents, and the bar may take it there. A key of the bar
// is then the bar's even while its button is disabled, so that it never falls
// through to the editor (a spin box would step on Ctrl+Page Down).
class OstrelWidget::Keys : public QObject {
 public:
  explicit Keys(OstrelWidget* bar) : QObject(bar), bar_(bar) { qApp->installEventFilter(this); }
  bool enabled = true;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !enabled) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    const Shortcut* shortcut = FindShortcut(key);
    if (!shortcut || !InForm(widget) || WantsKey(widget, key)) return false;
    if (QAction* action = bar_->toolbar().action(shortcut->key)) action->trigger();
    return true;
  }

 private:
  bool InForm(QWidget* widget) const {
    QWidget* form = bar_->parentWidget() ? bar_->parentWidget() : bar_;
    return form == widget || form->isAncestorOf(widget);
  }
  OstrelWidget* bar_;
};

QKeySequence OstrelWidget::shortcut(std::string_view button_key) {
  for (const Shortcut& s : kShortcuts)
    if (button_key == s.key) return QKeySequence(s.keys);
  return {};
}

OstrelWidget::OstrelWidget(QWidget* parent, DatabaseFactory database_factory)
    : QWidget(parent),
      platform_(this),
      bar_(std::make_unique<Ostrel>(platform_, std::move(database_factory))),
      keys_(new Keys(this)) {
  qt::InstallTranslations();
  setObjectName(QStringLiteral("Ostrel"));
  toolbar().setBeforeClick([this](platform::Button& button) { return BeforeClick(button); });
  ConnectEvents();
  ShowShortcutsInToolTips();
  bar_->InitProperties();
  resize(sizeHint());
}

OstrelWidget::~OstrelWidget() {
  bindings_.reset();  // consumers leave before the container and the component
  bar_.reset();
}

QString OstrelWidget::Server() {
  return Q(bar_->Server());
}
void OstrelWidget::setServer(const QString& value) {
  bar_->setServer(value.toStdString());
}
QString OstrelWidget::Connect() {
  return Q(bar_->Connect());
}
void OstrelWidget::setConnect(const QString& value) {
  bar_->setConnect(value.toStdString());
}
QString OstrelWidget::RecordSource() const {
  return Q(bar_->RecordSource());
}
void OstrelWidget::setRecordSource(const QString& value) {
  bar_->setRecordSource(value.toStdString());
}
bool OstrelWidget::Enabled() const {
  return bar_->Enabled();
}
void OstrelWidget::setBarEnabled(bool value) {
  bar_->setEnabled(value);
}
int OstrelWidget::UpdateType() const {
  return bar_->UpdateType();
}
void OstrelWidget::setUpdateType(int value) {
  bar_->setUpdateType(value);
}
bool OstrelWidget::FetchMetaData() {
  return bar_->FetchMetaData();
}
void OstrelWidget::setFetchMetaData(bool value) {
  bar_->setFetchMetaData(value);
}

void OstrelWidget::readProperties(QSettings& settings, const QString& group) {
  qt::SettingsPropertyBag bag(settings, group);
  bar_->ReadProperties(bag);
}

void OstrelWidget::writeProperties(QSettings& settings, const QString& group) {
  qt::SettingsPropertyBag bag(settings, group);
  bar_->WriteProperties(bag);
}

void OstrelWidget::AboutBox() {
  bar_->AboutBox();
}
Variant OstrelWidget::UpdateBatch(std::int32_t affect) {
  commitEditors();
  return bar_->UpdateBatch(affect);
}
Variant OstrelWidget::UpdateBatchConf(std::int32_t affect) {
  commitEditors();
  return bar_->UpdateBatchConf(affect);
}
void OstrelWidget::RefreshData() {
  bar_->RefreshData();
}

qt::QtToolbar& OstrelWidget::toolbar() {
  return static_cast<qt::QtToolbar&>(bar_->Toolbar());
}

void OstrelWidget::bind(QWidget* editor, const std::string& field) {
  bindings().bind(editor, field);
}

qt::BindingSet& OstrelWidget::bindings() {
  if (!bindings_) bindings_ = std::make_unique<qt::BindingSet>(&container());
  return *bindings_;
}

// Undo throws the typed text away instead of writing it (text that its field could
// not take would otherwise keep Undo from running); every other command writes it.
// Add and Delete on a recordset that cannot be changed say why instead of doing
// nothing (the failure is shown and the click dropped).
bool OstrelWidget::BeforeClick(platform::Button& button) {
  const std::string key = button.Key();
  if (key == "Undo") {
    qt::BindingSet::DiscardPending(&container());
    return true;
  }
  RecordsetPtr rs = bar_->Recordset();
  if ((key == "Add" || key == "Delete") && rs && rs->IsReadOnly())
    throw Error(kErrFeatureNotAvailable, rs->ReadOnlyReason());
  return commitEditors();
}

bool OstrelWidget::commitEditors() {
  return qt::BindingSet::CommitPending(&container());
}

qt::RecordsetModel* OstrelWidget::createModel(const std::string& data_member, QObject* parent) {
  return new qt::RecordsetModel(&container(), data_member, parent ? parent : this);
}

void OstrelWidget::ConnectEvents() {
  auto forward = [this](ChangeEvent& event, void (OstrelWidget::*signal)(ChangeRequest&)) {
    event.Connect([this, signal](RecordsetPtr& rs, DatabasePtr db, std::int32_t& status) {
      ChangeRequest request{rs, std::move(db), status};
      emit(this->*signal)(request);
    });
  };
  bar_->BeforeDelete.Connect([this](RecordsetPtr& rs, DatabasePtr db, std::int32_t& status) {
    ChangeRequest request{rs, std::move(db), status};
    AskBeforeDelete(request);
  });
  bar_->ConflictsChanged.Connect([this] { emit conflictsChanged(); });
  forward(bar_->BeforeInsert, &OstrelWidget::BeforeInsert);
  forward(bar_->BeforeUpdate, &OstrelWidget::BeforeUpdate);
  forward(bar_->BeforeDelete, &OstrelWidget::BeforeDelete);
  forward(bar_->BeforeUndo, &OstrelWidget::BeforeUndo);
}

// The tool tips name the keys: "Next (Ctrl+PgDown)".
void OstrelWidget::ShowShortcutsInToolTips() {
  for (const Shortcut& s : kShortcuts) {
    QAction* action = toolbar().action(s.key);
    if (!action) continue;
    QString tip = Q(toolbar().Buttons().Item(s.key)->ToolTipText());
    if (keys_->enabled)
      tip = tr("%1 (%2)", "a button's tool tip and its key")
                .arg(tip, QKeySequence(s.keys).toString(QKeySequence::NativeText));
    action->setToolTip(tip);
  }
}

void OstrelWidget::setShortcutsEnabled(bool enabled) {
  keys_->enabled = enabled;
  ShowShortcutsInToolTips();
}

bool OstrelWidget::shortcutsEnabled() const {
  return keys_->enabled;
}

QSize OstrelWidget::sizeHint() const {
  const double tpp = qt::TwipsPerPixel(this);
  return QSize(qt::PixelsFromTwips(3300, tpp), qt::PixelsFromTwips(480, tpp));
}

QSize OstrelWidget::minimumSizeHint() const {
  return const_cast<OstrelWidget*>(this)->toolbar().widget()->sizeHint();
}

void OstrelWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  qt::Guarded([this] { bar_->Resize(); });
}

// Before the host's own BeforeDelete handlers, which then see the user's answer.
void OstrelWidget::AskBeforeDelete(ChangeRequest& request) {
  if (!confirm_delete_ || request.cancelled() || !request.rs) return;
  std::vector<Variant> values;
  for (std::size_t c = 0; c < request.rs->Columns().size(); ++c)
    values.push_back(request.rs->Value(c));
  const QString question = tr("Delete the record %1?").arg(Q(RowKeyText(*request.rs, values)));
  const bool yes = ask_delete_ ? ask_delete_(this, question)
                               : QMessageBox::question(this, QStringLiteral("Ostrel"), question,
                                                       QMessageBox::Yes | QMessageBox::No,
                                                       QMessageBox::No) == QMessageBox::Yes;
  if (!yes) request.cancel();
}

}  // namespace ostrel
