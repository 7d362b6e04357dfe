// OstrelWidget: the component on its Qt platform, its settings as properties, its
// events as signals, and its keyboard shortcuts.
#include "ostrel/qt/ostrel_widget.h"

#include <QAction>
#include <QResizeEvent>

#include "event_guard.h"
#include "ostrel/qt/binding_set.h"
#include "ostrel/qt/qt_toolbar.h"
#include "ostrel/qt/recordset_model.h"
#include "ostrel/qt/settings_property_bag.h"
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
    {"First", Qt::ALT | Qt::Key_Home},    {"Previous", Qt::ALT | Qt::Key_PageUp},
    {"Next", Qt::ALT | Qt::Key_PageDown}, {"Last", Qt::ALT | Qt::Key_End},
    {"Add", Qt::CTRL | Qt::Key_N},        {"Delete", Qt::ALT | Qt::Key_Delete},
    {"Save", Qt::CTRL | Qt::Key_S},       {"Undo", QKeyCombination(Qt::Key_Escape)},
};

}  // namespace

OstrelWidget::OstrelWidget(QWidget* parent, DatabaseFactory database_factory)
    : QWidget(parent),
      platform_(this),
      bar_(std::make_unique<Ostrel>(platform_, std::move(database_factory))) {
  setObjectName(QStringLiteral("Ostrel"));
  toolbar().setBeforeClick([this] { return commitEditors(); });
  ConnectEvents();
  AssignShortcuts();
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
  forward(bar_->BeforeInsert, &OstrelWidget::BeforeInsert);
  forward(bar_->BeforeUpdate, &OstrelWidget::BeforeUpdate);
  forward(bar_->BeforeDelete, &OstrelWidget::BeforeDelete);
  forward(bar_->BeforeUndo, &OstrelWidget::BeforeUndo);
}

void OstrelWidget::AssignShortcuts() {
  for (const Shortcut& s : kShortcuts) {
    if (QAction* action = toolbar().action(s.key)) {
      action->setShortcut(QKeySequence(s.keys));
      action->setShortcutContext(Qt::WindowShortcut);
    }
  }
}

void OstrelWidget::setShortcutsEnabled(bool enabled) {
  for (const Shortcut& s : kShortcuts)
    if (QAction* action = toolbar().action(s.key))
      action->setShortcut(enabled ? QKeySequence(s.keys) : QKeySequence());
}

QSize OstrelWidget::sizeHint() const {
  const double tpp = qt::TwipsPerPixel(this);
  return QSize(qt::PixelsFromTwips(3300, tpp), qt::PixelsFromTwips(480, tpp));
}

void OstrelWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  qt::Guarded([this] { bar_->Resize(); });
}

}  // namespace ostrel
