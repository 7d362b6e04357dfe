// The bar's journal of pending changes over a real SQLite file, each bar closed and
// a new one opened on the same record source, as after a crash: what the host
// accepted comes back once, applied by key; what it refused or what was never
// completed does not; what the server acknowledged is gone; a change someone else
// overtook meanwhile becomes a conflict; a journal that cannot be kept is said once.
#include <stdlib.h>
#include <sys/stat.h>

#include "fixture.h"
#include "ostrel/connection_identity.h"

namespace ostrel::test {
namespace {

class BarJournalTest : public ControlTest {
 protected:
  BarJournalTest() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-state-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary directory");
    state_ = tmpl;
    folder_ = (state_ / "ostrel").string();
  }
  ~BarJournalTest() override {
    Host().Unbind(&consumer_);
    bar_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(state_, ignored);
  }
  // A new bar on the same record source, the old one closed first.
  void Start(std::int32_t update_type = UpdateTypeBatch) {
    Host().Unbind(&consumer_);
    Make();
    Bar().setJournalEnabled(true);
    Bar().setJournalFolder(folder_);
    found_ = 0;
    Bar().RestorableChangesFound.Connect([this] { ++found_; });
    Open(update_type);
  }
  void MoveTo(std::int64_t id) {
    for (std::int64_t p = 0; p < RS().RecordCount(); ++p)
      if (RS().ValueAt(p, kId) == Variant(id)) return RS().setBookmark(RS().BookmarkAt(p));
    FAIL() << "no row " << id;
  }
  int JournalFiles() const {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder_, ec))
      n += e.path().extension() == ".journal";
    return n;
  }
  std::vector<std::string> Disk() const { return file_.Rows("SELECT * FROM people ORDER BY id"); }

  std::filesystem::path state_;
  std::string folder_;
  int found_ = 0;
};

TEST_F(BarJournalTest, AcceptedChangesComeBackOnceAndAreSentByKey) {
  Start();
  MoveTo(1);
  RS().Fields()[kName].setValue(Variant("Ann2"));
  RS().Move(0);
  MoveTo(2);
  Click("Delete");
  Click("Add");
  RS().Fields()[kName].setValue(Variant("Dee"));
  RS().Fields()[kAge].setValue(Variant(20));
  Click("Save");
  MoveTo(3);
  RS().Fields()[kAge].setValue(Variant(51));  // an edit in progress, accepted
  Start();                                    // the bar before went away with four changes unsent
  EXPECT_EQ(found_, 1);
  EXPECT_EQ(Bar().RestorableChanges().RowCount(), 4u);
  EXPECT_EQ(Disk(), (std::vector<std::string>{"1|Ann|30", "2|Bob|40", "3|Cid|50"}));
  Bar().RestoreChanges();
  EXPECT_TRUE(Bar().RestorableChanges().Empty());
  EXPECT_TRUE(Bar().Conflicts().Empty());
  EXPECT_EQ(Bar().PendingChanges().size(), 4u);
  Bar().UpdateBatch();
  EXPECT_EQ(Box().Count(), 0) << Box().LastText();
  EXPECT_EQ(Disk(), (std::vector<std::string>{"1|Ann2|30", "3|Cid|51", "4|Dee|20"}));
  Start();
  EXPECT_EQ(found_, 0) << "restored changes, once sent, are not offered again";
  Host().Unbind(&consumer_);
  bar_.reset();
  EXPECT_EQ(JournalFiles(), 0) << "a journal with nothing unsent is removed on close";
}

TEST_F(BarJournalTest, WhatTheHostRefusedOrTheUserNeverCompletedIsNotKept) {
  Start();
  answers_["BeforeUpdate"] = adStatusCancel;
  MoveTo(1);
  EXPECT_THROW(RS().Fields()[kName].setValue(Variant("refused")), Error);
  answers_.clear();
  RS().AddNew();  // a row being added is no change until it is completed
  RS().Fields()[kName].setValue(Variant("half"));
  Start();
  EXPECT_EQ(found_, 0);
  EXPECT_TRUE(Bar().RestorableChanges().Empty());
}

TEST_F(BarJournalTest, ARecordsetTheHostPutsInPlaceIsNotKeptUnderThisSource) {
  Start();
  MoveTo(1);
  RS().Fields()[kName].setValue(Variant("dropped with the recordset"));
  RS().Move(0);
  Bar().setSourceRecordset(MemoryRecordset({7, 8}));
  RS().Fields()[0].setValue(Variant(9));
  RS().Move(0);
  Start();
  EXPECT_EQ(found_, 0);
  EXPECT_EQ(Bar().RestorableChanges().problem, "");
}

TEST_F(BarJournalTest, AnAcknowledgedSendLeavesNothingToRestore) {
  Start(UpdateTypeCurrent);
  MoveTo(2);
  RS().Fields()[kName].setValue(Variant("Bea"));
  RS().Move(0);
  RunLoop();  // the commit sends it
  ASSERT_EQ(NameOnDisk(2), "Bea");
  Start(UpdateTypeCurrent);
  EXPECT_EQ(found_, 0);
}

TEST_F(BarJournalTest, AChangeSomeoneElseOvertookComesBackAsAConflict) {
  Start();
  MoveTo(1);
  RS().Fields()[kName].setValue(Variant("Mine"));
  RS().Move(0);
  Start();
  file_.Exec("UPDATE people SET name = 'Theirs' WHERE id = 1");
  Bar().RestoreChanges();
  ASSERT_EQ(Bar().Conflicts().Rows().size(), 1u);
  EXPECT_EQ(Bar().Conflicts().Rows()[0].key, "id = 1");
  EXPECT_EQ(Bar().Conflicts().Rows()[0].kind, ConflictKind::kChangedOnServer);
  EXPECT_EQ(NameOnDisk(1), "Theirs");
  Bar().ResolveAllConflicts(Resolution::kKeepMine);
  EXPECT_TRUE(Bar().SendAgain());
  EXPECT_EQ(NameOnDisk(1), "Mine");
}

TEST_F(BarJournalTest, DiscardedChangesAreGoneForGood) {
  Start();
  MoveTo(1);
  RS().Fields()[kName].setValue(Variant("Gone"));
  RS().Move(0);
  Start();
  ASSERT_EQ(found_, 1);
  Bar().DiscardRestorableChanges();
  Start();
  EXPECT_EQ(found_, 0);
  EXPECT_EQ(NameOnDisk(1), "Ann");
}

// A save under way when the bar died, of which the database keeps no record (no id):
// its changes come back as they were, with a word that they may have been saved.
TEST_F(BarJournalTest, ASaveLeftInDoubtWithoutARecordComesBackWithAWarning) {
  Start();
  MoveTo(1);
  RS().Fields()[kName].setValue(Variant("Mine"));
  RS().Move(0);
  const std::vector<ColumnInfo> columns = RS().Columns();
  const std::string name =
      JournalFileName(corvel::ConnectionIdentity(Bar().Server(), Bar().Connect()), "people");
  Host().Unbind(&consumer_);
  bar_.reset();
  {  // as a bar leaves it, killed inside a send without a record
    auto journal = OpenChangeJournal(folder_, name, columns);
    ASSERT_EQ(journal->Leftover().sessions.size(), 1u);
    JournalWrite w;
    w.put = journal->Leftover().sessions[0].rows;
    w.set_in_doubt = true;
    w.in_doubt = {"", w.put};
    w.drop_leftover = true;
    journal->Write(w);
  }
  Start();
  ASSERT_EQ(found_, 1);
  Bar().RestoreChanges();
  EXPECT_EQ(Box().Count(), 1);
  EXPECT_NE(Box().LastText().find("keeps no record"), std::string::npos) << Box().LastText();
  EXPECT_EQ(Bar().PendingChanges().size(), 1u);
  Bar().UpdateBatch();
  EXPECT_EQ(Box().Count(), 1);
  EXPECT_EQ(NameOnDisk(1), "Mine");
}

TEST_F(BarJournalTest, AJournalThatCannotBeKeptIsSaidOnceAndEditingGoesOn) {
  std::filesystem::create_directories(folder_);
  ::chmod(folder_.c_str(), 0755);
  Start();
  EXPECT_EQ(Box().Count(), 1);
  EXPECT_NE(Box().LastText().find("chmod 700"), std::string::npos) << Box().LastText();
  MoveTo(1);
  RS().Fields()[kName].setValue(Variant("Still"));
  RS().Move(0);
  Bar().UpdateBatch();
  EXPECT_EQ(Box().Count(), 1);
  EXPECT_EQ(NameOnDisk(1), "Still");
  EXPECT_EQ(JournalFiles(), 0);
}

}  // namespace
}  // namespace ostrel::test
