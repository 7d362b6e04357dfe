// The component object: saved settings (fixed order, fixed defaults, all six keys
// written, a bad stored value stopping at its key), the property procedures and
// Resize, driven through the headless platform.
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace ostrel::test {
namespace {

// Runs the component against a property bag that logs the keys read and written, and compares
// those logs with this list, so its order is part of what is checked. Server, Connect and
// FetchMetaData end up in the database object, which the fixture's factory makes on first need and
// counts; the other three stay with the component and its toolbar. The later tests leave the bag
// aside and look at the property procedures, the toolbar's place, the timers and the About form.
const std::vector<std::string> kKeys = {"Server",  "Connect",    "RecordSource",
                                        "Enabled", "UpdateType", "FetchMetaData"};

using SettingsTest = ControlTest;

TEST_F(SettingsTest, NoStoredKeysGiveTheDefaultsAndCreateTheDatabase) {
  headless::HeadlessPropertyBag bag;
  // Moves Enabled off its default first, so that finding it true afterwards proves the read
  // applied the default and did not just leave the old state.
  Bar().setEnabled(false);
  Bar().ReadProperties(bag);
  EXPECT_EQ(bag.ReadLog(), kKeys);
  EXPECT_EQ(factory_calls_, 1);
  // The qualified name calls Database's own getter without virtual dispatch, so no override can
  // answer instead.
  EXPECT_EQ(db_->Database::Server(), "");
  EXPECT_EQ(db_->Database::Connect(), "");
  EXPECT_FALSE(db_->Database::FetchMetaData());
  EXPECT_EQ(Bar().RecordSource(), "");
  EXPECT_TRUE(Bar().Enabled());
  EXPECT_EQ(Bar().UpdateType(), UpdateTypeBatch);
  EXPECT_EQ(Bar().Recordset(), nullptr);  // nothing is opened
}

TEST_F(SettingsTest, NewlyPlacedComponentDoesNothing) {
  Bar().InitProperties();
  // Unlike ReadProperties, which needs the database even for an empty bag, InitProperties must
  // leave it unmade.
  EXPECT_FALSE(Peer().HasDatabase());
  EXPECT_EQ(Bar().UpdateType(), UpdateTypeBatch);
  EXPECT_TRUE(Bar().Enabled());
  EXPECT_EQ(Bar().Recordset(), nullptr);
  EXPECT_EQ(Bar().SourceRecordset(), nullptr);
  EXPECT_EQ(Bar().ConflictRecordset(), nullptr);
}

TEST_F(SettingsTest, SavingWritesAllSixKeysInOrderAndCreatesTheDatabase) {
  headless::HeadlessPropertyBag bag;
  Bar().WriteProperties(bag);  // every value equals its default
  EXPECT_EQ(bag.WriteLog(), kKeys);
  EXPECT_EQ(bag.Keys(), kKeys);
  // Three of the six values are read from the database, so saving makes one even though no
  // property was touched before.
  EXPECT_EQ(factory_calls_, 1);
  EXPECT_EQ(bag.ReadProperty("Enabled", Variant()), Variant(true));
  EXPECT_EQ(bag.ReadProperty("UpdateType", Variant()).ToInt64(), 0);
}

TEST_F(SettingsTest, SettingsSurviveAFileRoundTrip) {
  Bar().setServer("");
  // From here on each value differs from its default, so a key lost on the way through the file
  // would come back as the default and fail below.
  Bar().setConnect(file_.Connect());
  Bar().setRecordSource("people");
  Bar().setEnabled(false);
  Bar().setUpdateType(UpdateTypeCurrent);
  Bar().setFetchMetaData(true);
  headless::HeadlessPropertyBag saved;
  Bar().WriteProperties(saved);
  EXPECT_EQ(saved.ReadProperty("Enabled", Variant()), Variant(false));
  // The process id keeps test processes running side by side from sharing a file.
  auto path = std::filesystem::temp_directory_path() /
              ("ostrel-settings-" + std::to_string(::getpid()) + ".txt");
  saved.Save(path);

  // A second platform and component share nothing with the first, which leaves the file as the
  // only way the values can arrive.
  headless::HeadlessPlatform other;
  Ostrel restored(other);
  headless::HeadlessPropertyBag loaded;
  loaded.Load(path);
  // The file is gone before ReadProperties runs, so Load must already have taken in everything.
  std::filesystem::remove(path);
  restored.ReadProperties(loaded);
  EXPECT_EQ(restored.Connect(), file_.Connect());
  EXPECT_EQ(restored.RecordSource(), "people");
  EXPECT_FALSE(restored.Enabled());
  EXPECT_EQ(restored.UpdateType(), UpdateTypeCurrent);
  EXPECT_TRUE(restored.FetchMetaData());
}

struct BadValue {
  std::string key;
  Variant value;
  // Equals the key's zero-based place in kKeys: UpdateType is at 4, so four keys are applied and
  // five reads are logged, the failing one included.
  int applied;  // keys applied before the failing one
};

TEST_F(SettingsTest, StoredValueThatCannotBeConvertedStopsAtItsKey) {
  // In order: text that is no boolean, an integer beyond 32 bits, text that is no number, and a
  // date where a boolean is wanted.
  const std::vector<BadValue> cases = {
      {"Enabled", Variant("maybe"), 3},
      {"UpdateType", Variant(std::int64_t{1} << 40), 4},
      {"UpdateType", Variant("one"), 4},
      {"FetchMetaData", Variant(DateTime{5}), 5},
  };
  for (const BadValue& c : cases) {
    SCOPED_TRACE(c.key);
    // Keys that are not reached are expected to show defaults, so no case may start from what the
    // one before it applied.
    Make();
    headless::HeadlessPropertyBag bag;
    bag.WriteProperty("Server", Variant(""));
    bag.WriteProperty("Connect", Variant("sqlite:/nowhere.db"));
    bag.WriteProperty("RecordSource", Variant("people"));
    bag.WriteProperty("Enabled", Variant(false));
    bag.WriteProperty("UpdateType", Variant(1));
    bag.WriteProperty("FetchMetaData", Variant(true));
    // Replaces the good value stored above under the same key; the other five stay valid, so only
    // this one can stop the read.
    bag.WriteProperty(c.key, c.value);
    bag.ClearLogs();
    try {
      Bar().ReadProperties(bag);
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), kErrSettings);
      EXPECT_NE(e.Description().find("\"" + c.key + "\""), std::string::npos) << e.Description();
    }
    EXPECT_EQ(bag.ReadLog().size(), static_cast<std::size_t>(c.applied + 1));
    EXPECT_EQ(Bar().RecordSource(), "people");
    EXPECT_EQ(Bar().Enabled(), c.applied < 4);  // applied only when before the bad key
    // Only the FetchMetaData case, with 5 applied, gets past UpdateType and takes the stored 1;
    // the others keep the default.
    EXPECT_EQ(Bar().UpdateType(), c.applied > 4 ? UpdateTypeCurrent : UpdateTypeBatch);
    // Stays false in each case: the stored true is either never reached or was itself replaced by
    // the bad value.
    EXPECT_FALSE(Bar().FetchMetaData());
  }
}

TEST_F(SettingsTest, FailingDatabaseGoesBackToTheCaller) {
  factory_fails_ = true;
  headless::HeadlessPropertyBag bag;
  EXPECT_THROW(Bar().ReadProperties(bag), Error);
  EXPECT_EQ(bag.ReadLog().size(), 1u);  // stopped at "Server"
  EXPECT_THROW(Bar().Connect(), Error);
  EXPECT_THROW(Bar().Database(), Error);
  factory_fails_ = false;
  // A failed creation is not remembered: once the factory works again, the next property call gets
  // its database.
  Bar().setServer("");
  // Now the database exists and its own setter fails, a different path from the failing factory
  // above.
  db_->failing = {"setConnect"};
  EXPECT_THROW(Bar().setConnect("x"), Error);
  EXPECT_EQ(Box().Count(), 0);  // property procedures show nothing
}

TEST_F(SettingsTest, PropertiesStoreWhatTheyAreGiven) {
  // 7 is neither UpdateTypeBatch (0) nor UpdateTypeCurrent (1); the setter stores it without a
  // range check.
  Bar().setUpdateType(7);
  EXPECT_EQ(Bar().UpdateType(), 7);
  EXPECT_EQ(Bar().Database(), Bar().Database());  // one object for the component's life
  EXPECT_EQ(factory_calls_, 1);
  Bar().setEnabled(false);
  EXPECT_FALSE(Tlb().Enabled());
  // Buttons are numbered from 1, so the loop runs up to and including Count().
  for (int i = 1; i <= Tlb().Buttons().Count(); ++i)
    EXPECT_TRUE(Tlb().Buttons().ItemAt(i)->Enabled());  // only the toolbar as a whole
  Bar().Toolbar().setEnabled(true);
  EXPECT_TRUE(Bar().Enabled());  // reads the toolbar's own state
}

TEST_F(SettingsTest, ResizeStretchesTheToolbarOverTheComponent) {
  EXPECT_EQ(Tlb().Place(), (headless::ToolbarPlace{0, 0, 3300, 450}));
  // Changes only the host's size; Resize then copies it to the toolbar, whose corner stays at 0,
  // 0.
  Host().setScaleSize(5000, 600);
  Bar().Resize();
  EXPECT_EQ(Tlb().Place(), (headless::ToolbarPlace{0, 0, 5000, 600}));
}

TEST_F(SettingsTest, TimersStartDisarmedAtOneMillisecond) {
  EXPECT_FALSE(Peer().UpdateTimerArmed());
  EXPECT_FALSE(Peer().BookmarkTimerArmed());
  EXPECT_EQ(Peer().TimerInterval(), 1);
}

TEST_F(SettingsTest, AboutBoxShowsAFreshFormEachCall) {
  Bar().AboutBox();
  Bar().AboutBox();
  const auto& shown = platform_.Dialogs().Shown();
  ASSERT_EQ(shown.size(), 2u);
  for (const platform::FormModel& form : shown) {
    EXPECT_EQ(form.caption, "About Ostrel");
    bool has_version = false;
    // Looks the label up by name, so elements may be added or reordered without failing the test.
    for (const platform::FormElement& e : form.elements)
      has_version |= e.name == "lblVersion" && e.text == "Version 1.0.0";
    EXPECT_TRUE(has_version);
  }
  // Has the dialog closed by a click on a button the form does not have, which makes showing it
  // fail.
  platform_.Dialogs().setClose(headless::HeadlessDialogs::Close::kClick, "cmdNowhere");
  EXPECT_THROW(Bar().AboutBox(), Error);  // the dialog's failure goes to the host
}

}  // namespace
}  // namespace ostrel::test
