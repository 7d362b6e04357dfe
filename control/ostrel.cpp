// The Ostrel object itself: construction of its child controls, the property
// procedures, the saved settings (read and written in one fixed order), Resize,
// and the helpers every other file uses (the Database made on first use, mRS with
// its notification handlers, showing a failure, raising a change event).
#include "ostrel/ostrel.h"

#include <utility>

#include "ostrel/about_box.h"
#include "ostrel/basic_functions.h"
#include "steps.h"

namespace ostrel {

namespace {

// Design size of the toolbar, in twips.
constexpr double kToolbarWidth = 3300;
constexpr double kToolbarHeight = 450;
constexpr int kTimerInterval = 1;  // milliseconds

// Reads one setting and converts it; a value that cannot be converted fails with
// the key named, so the container can tell which setting to correct.
template <class Convert>
auto ReadSetting(platform::PropertyBag& bag, const char* key, const Variant& default_value,
                 const char* type_name, Convert convert) {
  Variant stored = bag.ReadProperty(key, default_value);
  try {
    return convert(stored);
  } catch (const Error& e) {
    throw Error(kErrSettings, std::string("The saved setting \"") + key + "\" cannot be read as " +
                                  type_name + ": " + e.Description() +
                                  " Correct or remove the stored value.");
  }
}

}  // namespace

namespace control {

bool BookmarksEqual(const Bookmark& a, const Bookmark& b) {
  if (a.IsNull() || b.IsNull()) return false;
  return a == b;
}

}  // namespace control

DatabaseFactory DefaultDatabaseFactory() {
  return [] { return std::make_shared<corvel::Database>(); };
}

Ostrel::Ostrel(platform::Platform& platform, DatabaseFactory database_factory)
    : platform_(platform), database_factory_(std::move(database_factory)) {
  tlbMain = platform_.CreateToolbar();
  tlbMain->Move(0, 0, kToolbarWidth, kToolbarHeight);
  CreateButtons();
  tlbMain->setButtonClick([this](platform::Button& button) { ButtonClick(button); });
  tmrUpdate = platform_.CreateTimer();
  tmrUpdate->setInterval(kTimerInterval);
  tmrUpdate->setHandler([this] { UpdateTimerFired(); });
  tmrGetBookmark = platform_.CreateTimer();
  tmrGetBookmark->setInterval(kTimerInterval);
  tmrGetBookmark->setHandler([this] { BookmarkTimerFired(); });
  platform_.Container().setDataSource(this);
}

Ostrel::~Ostrel() {
  // Only what keeps others from calling into a destroyed object: nothing is sent.
  if (mRS) mRS->Unadvise(rs_connection_);
  if (mDatabase) {  // a host may keep the Database
    mDatabase->setBatchWatcher(nullptr);
    mDatabase->setCallRunner(nullptr);
  }
  platform_.Container().setDataSource(nullptr);
  tmrUpdate->setEnabled(false);
  tmrGetBookmark->setEnabled(false);
}

// --- Helpers ------------------------------------------------------------------

corvel::Database& Ostrel::EnsureDatabase() {
  if (!mDatabase) {
    DatabasePtr created = database_factory_();
    if (!created) throw Error(kErrPlatform, "The Corvel.Database object could not be created.");
    created->setCallRunner(&platform_.ServerCalls());
    mDatabase = std::move(created);
    WatchBatches();
  }
  return *mDatabase;
}

RecordsetPtr Ostrel::RS() const {
  if (!mRS)
    throw Error(kErrObjectClosed,
                "The bar has no recordset. Set RecordSource and bind a consumer, or assign "
                "SourceRecordset.");
  return mRS;
}

void Ostrel::AssignRS(RecordsetPtr recordset) {
  if (mRS) mRS->Unadvise(rs_connection_);
  rs_connection_ = recordset ? recordset->Advise(this) : 0;
  if (recordset != mRS) conflicts_ = {};  // its bookmarks named rows of the old one
  mRS = std::move(recordset);
  JournalFollow();
}

void Ostrel::ShowFailure() {
  bool show_number = false;
  mBasicFunctions::ShowError(platform_.MessageBox(), show_number);
}

void Ostrel::RaiseChange(const ChangeEvent& event, RecordsetPtr& rs, std::int32_t& status) {
  EnsureDatabase();
  event.Raise(rs, mDatabase, status);
}

// --- Properties ---------------------------------------------------------------

std::string Ostrel::RecordSource() const {
  return mRecordSource;
}
void Ostrel::setRecordSource(std::string value) {
  mRecordSource = std::move(value);
}

std::string Ostrel::Server() {
  return EnsureDatabase().Server();
}
void Ostrel::setServer(std::string value) {
  EnsureDatabase().setServer(std::move(value));
}

std::string Ostrel::Connect() {
  return EnsureDatabase().Connect();
}
void Ostrel::setConnect(std::string value) {
  EnsureDatabase().setConnect(std::move(value));
}

bool Ostrel::Enabled() const {
  return tlbMain->Enabled();
}
void Ostrel::setEnabled(bool value) {
  tlbMain->setEnabled(value);
}

bool Ostrel::FetchMetaData() {
  return EnsureDatabase().FetchMetaData();
}
void Ostrel::setFetchMetaData(const bool& value) {
  EnsureDatabase().setFetchMetaData(value);
}

DatabasePtr Ostrel::Database() {
  EnsureDatabase();
  return mDatabase;
}

RecordsetPtr Ostrel::Recordset() const {
  return mRS;
}
RecordsetPtr Ostrel::SourceRecordset() const {
  return mRS;
}
void Ostrel::setSourceRecordset(const RecordsetPtr& value) {
  AssignRS(value);
  RefreshButtons();  // the buttons follow the recordset they now work on
}
RecordsetPtr Ostrel::ConflictRecordset() const {
  return mConflictRS;
}

std::int32_t Ostrel::UpdateType() const {
  return mUpdateType;
}
void Ostrel::setUpdateType(const std::int32_t& value) {
  mUpdateType = value;
}

platform::Toolbar& Ostrel::Toolbar() {
  return *tlbMain;
}

void Ostrel::AboutBox() {
  ::ostrel::AboutBox(platform_.Dialogs());
}

// --- Container events ---------------------------------------------------------

void Ostrel::InitProperties() {}

void Ostrel::ReadProperties(platform::PropertyBag& bag) {
  auto text = [](const Variant& v) { return v.ToText(); };
  auto boolean = [](const Variant& v) { return v.ToBool(); };
  auto integer = [](const Variant& v) { return v.ToInt32(); };
  setServer(ReadSetting(bag, "Server", Variant(""), "text", text));
  setConnect(ReadSetting(bag, "Connect", Variant(""), "text", text));
  setRecordSource(ReadSetting(bag, "RecordSource", Variant(""), "text", text));
  setEnabled(ReadSetting(bag, "Enabled", Variant(true), "a boolean", boolean));
  setUpdateType(ReadSetting(bag, "UpdateType", Variant(0), "a 32-bit integer", integer));
  setFetchMetaData(ReadSetting(bag, "FetchMetaData", Variant(false), "a boolean", boolean));
}

void Ostrel::WriteProperties(platform::PropertyBag& bag) {
  bag.WriteProperty("Server", Variant(Server()));
  bag.WriteProperty("Connect", Variant(Connect()));
  bag.WriteProperty("RecordSource", Variant(RecordSource()));
  bag.WriteProperty("Enabled", Variant(Enabled()));
  bag.WriteProperty("UpdateType", Variant(UpdateType()));
  bag.WriteProperty("FetchMetaData", Variant(FetchMetaData()));
}

void Ostrel::Resize() {
  platform::Container& container = platform_.Container();
  double width = container.ScaleWidth();
  double height = container.ScaleHeight();
  tlbMain->Move(0, 0, width, height);
}

}  // namespace ostrel
