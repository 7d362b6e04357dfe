// Recordset loading and the data-source role, over a real SQLite file: the load
// paths, what a data-member request hands out, RefreshData through the binding
// service, and SourceRecordset followed by a load.
#include "fixture.h"

namespace ostrel::test {
namespace {

using LoadingTest = ControlTest;

TEST_F(LoadingTest, EmptyRecordSourceContactsNoServer) {
  // Binding still hands something to the consumer: exactly one delivery, holding null. The factory
  // count shows that no database object was even asked for.
  Host().Bind(&consumer_, "");
  ASSERT_EQ(consumer_.Received().size(), 1u);
  EXPECT_EQ(consumer_.Last(), nullptr);
  EXPECT_FALSE(Peer().HasDatabase());
  EXPECT_EQ(factory_calls_, 0);
}

TEST_F(LoadingTest, LoadRecordsFirstAndLastBookmarksAndStandsOnTheFirstRow) {
  Open();
  ASSERT_NE(Bar().Recordset(), nullptr);
  EXPECT_EQ(consumer_.Last(), Bar().Recordset());
  // The three rows of people have bookmarks 1 to 3. Finding them kept while the recordset stands
  // on 1 shows that the load went to the last row and came back, or read it without staying there.
  EXPECT_EQ(Peer().FirstBookmark(), Bookmark(1));
  EXPECT_EQ(Peer().LastBookmark(), Bookmark(3));
  EXPECT_EQ(RS().Bookmark(), Bookmark(1));
  EXPECT_EQ(RS().MarshalOptions(), adMarshalModifiedOnly);
  // The flag must be off again once the load ends, or later edits would go by without their
  // Before... events.
  EXPECT_FALSE(Peer().SuppressEvents());
  EXPECT_FALSE(ButtonOn("First"));
  EXPECT_TRUE(ButtonOn("Next"));
  EXPECT_TRUE(ButtonOn("Last"));
  EXPECT_EQ(Box().Count(), 0);
}

TEST_F(LoadingTest, OneRowGivesOneBookmarkForFirstAndLast) {
  Open(UpdateTypeBatch, "single");
  EXPECT_EQ(Peer().FirstBookmark(), Peer().LastBookmark());
  // Two empty bookmarks could also compare equal, so this rules out a pass where neither was set.
  EXPECT_FALSE(Peer().FirstBookmark().IsEmpty());
}

TEST_F(LoadingTest, NoRowsLeavesTheBookmarksAndStillSetsMarshalling) {
  Open(UpdateTypeBatch, "empty");
  ASSERT_NE(consumer_.Last(), nullptr);
  EXPECT_TRUE(RS().Bof() && RS().Eof());
  EXPECT_TRUE(Peer().FirstBookmark().IsEmpty());
  EXPECT_TRUE(Peer().LastBookmark().IsEmpty());
  EXPECT_EQ(RS().MarshalOptions(), adMarshalModifiedOnly);
  EXPECT_EQ(Box().Count(), 0);
}

TEST_F(LoadingTest, OpenFailureShowsOneBoxAndKeepsThePreviousRecordset) {
  Open();
  RecordsetPtr before = Bar().Recordset();
  // Leaves the first row on purpose: if the failed reload repositioned the recordset, the bookmark
  // checked at the end would be 1 and not 2.
  RS().MoveNext();
  // `db_` is the database the bar made during Open and goes on using, so the fault hits the reload
  // and not the first load.
  db_->failing = {"OpenRecordset"};
  Bar().RefreshData();
  EXPECT_EQ(Box().Count(), 1);
  EXPECT_EQ(Box().LastText(), "OpenRecordset failed: the data server cannot be reached.");
  EXPECT_EQ(Box().Shown()[0].caption, "Ostrel");
  EXPECT_EQ(Bar().Recordset(), before);
  EXPECT_EQ(consumer_.Last(), before);
  EXPECT_EQ(Peer().FirstBookmark(), Bookmark(1));
  EXPECT_EQ(RS().Bookmark(), Bookmark(2));  // not repositioned
}

TEST_F(LoadingTest, FirstLoadFailureHandsOutNothing) {
  // The failure comes from the factory itself, before there is a database, so no connect string is
  // needed and the box shows the factory's own text.
  factory_fails_ = true;
  Bar().setRecordSource("people");
  Host().Bind(&consumer_, "");
  EXPECT_EQ(Box().Count(), 1);
  EXPECT_EQ(Box().LastText(), "Corvel.Database cannot be created here.");
  EXPECT_EQ(consumer_.Last(), nullptr);
}

TEST_F(LoadingTest, OpenRecordsetGivingNoObjectEmptiesTheBarSilently) {
  Open();
  // A null result is not treated as an error: unlike a call that throws, it replaces the previous
  // recordset with nothing and shows no box.
  db_->returns_null = true;
  Bar().RefreshData();
  EXPECT_EQ(Bar().Recordset(), nullptr);
  EXPECT_EQ(consumer_.Last(), nullptr);
  EXPECT_EQ(Box().Count(), 0);
  EXPECT_FALSE(Peer().SuppressEvents());
}

TEST_F(LoadingTest, OtherDataMembersHandOutNothingAndLoadNothing) {
  Bar().setRecordSource("people");
  std::string member = "Orders";
  // A recordset that is not null lets the test tell "left untouched" from "set to null". "Orders"
  // leaves it in place, while "Conflict" below overwrites it with null.
  RecordsetPtr sentinel = MemoryRecordset({});
  RecordsetPtr data = sentinel;
  Bar().GetDataMember(member, data);
  EXPECT_EQ(data, sentinel);
  EXPECT_EQ(member, "Orders");
  EXPECT_EQ(factory_calls_, 0);
  member = "Conflict";  // serves the conflict rows (none yet)
  Bar().GetDataMember(member, data);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(factory_calls_, 0);
}

TEST_F(LoadingTest, RefreshDataReloadsThroughTheBindingService) {
  Bar().setConnect(file_.Connect());
  Bar().setRecordSource("people");
  Bar().RefreshData();  // nobody bound: nothing is loaded
  EXPECT_EQ(Bar().Recordset(), nullptr);
  Host().Bind(&consumer_, "");
  RecordsetPtr first = Bar().Recordset();
  // Written through a separate connection, so only a fresh query can bring 'Ada' into the bar's
  // recordset.
  file_.Exec("UPDATE people SET name = 'Ada' WHERE id = 1");
  Bar().RefreshData();
  // One delivery from the bind and one from the refresh; the refresh before the bind added none.
  ASSERT_EQ(consumer_.Received().size(), 2u);
  EXPECT_NE(Bar().Recordset(), first);
  EXPECT_EQ(consumer_.Last(), Bar().Recordset());
  EXPECT_EQ(RS().Value(kName), Variant("Ada"));
}

TEST_F(LoadingTest, SourceRecordsetChangesMRSAndTheButtonsUntilTheNextLoad) {
  Open();
  RS().MoveNext();
  ASSERT_TRUE(ButtonOn("Next"));
  // With a single row, first and last are the same place, so all four move buttons go off,
  // although Next was on just before.
  RecordsetPtr own = MemoryRecordset({9});
  Bar().setSourceRecordset(own);
  EXPECT_EQ(Bar().SourceRecordset(), own);
  EXPECT_EQ(Peer().LastBookmark(), Bookmark(1));  // the buttons follow the only row of `own`
  for (const char* key : {"First", "Previous", "Next", "Last"})
    EXPECT_FALSE(ButtonOn(key)) << key;
  EXPECT_TRUE(ButtonOn("Delete"));
  EXPECT_EQ(consumer_.Received().size(), 1u);  // consumers are not told

  Bar().setRecordSource("");
  Bar().RefreshData();  // empty record source: the assigned one is handed out
  EXPECT_EQ(consumer_.Last(), own);
  Bar().setRecordSource("people");
  Bar().RefreshData();
  // A record source that is not empty takes precedence again: the load replaces the assigned
  // recordset with the three rows of people.
  EXPECT_NE(Bar().Recordset(), own);
  EXPECT_EQ(RS().RecordCount(), 3);
}

TEST_F(LoadingTest, ReplacedRecordsetIsNoLongerWatched) {
  Open();
  RecordsetPtr old = Bar().Recordset();
  Bar().RefreshData();
  // `old` keeps the replaced recordset alive, so it can still be edited. The edit must raise
  // nothing, while the same edit on the current recordset raises exactly one event.
  old->setValue(kName, Variant("Zed"));
  EXPECT_TRUE(events_.empty());
  RS().setValue(kName, Variant("Yan"));
  EXPECT_EQ(events_, std::vector<std::string>{"BeforeUpdate"});
}

TEST_F(LoadingTest, EveryConsumerOfTheDefaultMemberEditsTheWatchedRecordset) {
  Open(UpdateTypeCurrent);
  RS().setValue(kAge, Variant(31));  // pending until the timer runs
  headless::RecordingConsumer second;
  Host().Bind(&second, "");  // a second bound field shares the recordset
  EXPECT_EQ(second.Last(), Bar().Recordset());
  // Lets the commit timer send the age before the reload swaps the recordset; the final check
  // expects 31 on disk beside the later name.
  RunLoop();
  Bar().RefreshData();  // a reload reaches both
  EXPECT_EQ(consumer_.Last(), Bar().Recordset());
  EXPECT_EQ(second.Last(), Bar().Recordset());
  // Edits through the consumer's own pointer, not through the bar. The name reaches the disk only
  // if that pointer is the recordset the bar watches and commits.
  consumer_.Last()->setValue(kName, Variant("Zed"));
  RunLoop();
  EXPECT_EQ(file_.Rows("SELECT name, age FROM people WHERE id = 1"),
            std::vector<std::string>{"Zed|31"});
  // `second` is local to this test and the host is not, so it must be unbound before it goes out
  // of scope.
  Host().Unbind(&second);
}

}  // namespace
}  // namespace ostrel::test
