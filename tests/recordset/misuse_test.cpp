// Misuse of the recordset: each fails with a clear ostrel::Error, sends no change
// notification and leaves the recordset as it was.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/recordset_internal.h"
#include "recordset_fixture.h"

namespace ostrel {
namespace {

using test::MakePeople;
using test::Recorder;

// Provokes errors in a small recordset and checks the error number, part of the message and the
// state left behind. A table row supplies a setup that places the cursor and one wrong action; the
// Misuse test runs the setup first and only then notes the position and attaches a Recorder, so
// that just the action is judged. The tests after it build recordsets by hand through
// RecordsetInternal, where a row takes one cell per column, then EndRow, with FinishLoad closing
// the load. They cover conversion on load and on write, the attributes that lock a column, and
// loading calls that come too late.
struct MisuseCase {
  const char* name;
  std::function<void(Recordset&)> setup;
  std::function<void(Recordset&)> action;
  std::int32_t error;
  const char* says;  // part of the description
  // Passed to MakePeople when the recordset is built. The read_only rows expect the same text back
  // in the error, which shows that the reason reaches the caller.
  const char* read_only_reason = "";
};

// Leaves the cursor on the first row, where loading puts it.
void Nothing(Recordset&) {}

ColumnInfo Column(std::string name, DataType type, std::uint32_t attributes = kFieldUpdatable) {
  ColumnInfo c;
  c.name = std::move(name);
  c.type = type;
  c.attributes = attributes;
  return c;
}
// Needs at least one row, because MoveLast fails on an empty recordset. Stepping on from the last
// row is what reaches EOF.
void ToEof(Recordset& rs) {
  rs.MoveLast();
  rs.MoveNext();
}

// The people recordset has three columns, so index 3 is the first one out of range. The expected
// text is only a fragment, picked to prove that the message names the culprit: the field, the
// number, the option or the end of the rows.
const MisuseCase kMisuse[] = {
    {"unknown_field", Nothing, [](Recordset& rs) { rs.Fields()["nope"]; }, kErrItemNotFound,
     "\"nope\""},
    {"field_index", Nothing, [](Recordset& rs) { rs.Fields()[7]; }, kErrItemNotFound, "number 7"},
    {"value_index", Nothing, [](Recordset& rs) { rs.Value(3); }, kErrItemNotFound, "number 3"},
    {"wrong_type", Nothing, [](Recordset& rs) { rs.Fields()["id"].setValue(Variant("abc")); },
     kErrDataConversion, "Field \"id\""},
    {"read_at_eof", ToEof, [](Recordset& rs) { rs.Fields()[1].Value(); }, kErrNoCurrentRecord,
     "EOF"},
    {"write_at_eof", ToEof, [](Recordset& rs) { rs.setValue(1, Variant("x")); },
     kErrNoCurrentRecord, "EOF"},
    {"underlying_at_eof", ToEof, [](Recordset& rs) { rs.Fields()[1].UnderlyingValue(); },
     kErrNoCurrentRecord, "EOF"},
    {"delete_at_eof", ToEof, [](Recordset& rs) { rs.Delete(adAffectCurrent); }, kErrNoCurrentRecord,
     "EOF"},
    {"status_at_eof", ToEof, [](Recordset& rs) { rs.Status(); }, kErrNoCurrentRecord, "EOF"},
    {"delete_all", Nothing, [](Recordset& rs) { rs.Delete(adAffectAll); }, kErrInvalidArgument,
     "adAffectCurrent"},
    {"marshal_options", Nothing, [](Recordset& rs) { rs.setMarshalOptions(2); },
     kErrInvalidArgument, "MarshalOptions 2"},
    {"advise_null", Nothing, [](Recordset& rs) { rs.Advise(nullptr); }, kErrInvalidArgument,
     "listener"},
    {"read_only_write", Nothing, [](Recordset& rs) { rs.setValue(1, Variant("x")); },
     kErrFeatureNotAvailable, "opened without metadata", "opened without metadata"},
    {"read_only_add", Nothing, [](Recordset& rs) { rs.AddNew(); }, kErrFeatureNotAvailable,
     "opened without metadata", "opened without metadata"},
    {"read_only_delete", Nothing, [](Recordset& rs) { rs.Delete(adAffectCurrent); },
     kErrFeatureNotAvailable, "opened without metadata", "opened without metadata"},
};

class Misuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(Misuse, FailsClearlyAndChangesNothing) {
  const MisuseCase& c = GetParam();
  RecordsetPtr rs = MakePeople(3, c.read_only_reason);
  c.setup(*rs);
  // Read after the setup, so the expected position is 1 for Nothing and -3, the value for EOF, for
  // ToEof.
  const std::int64_t position = rs->AbsolutePosition();
  // Attached after the setup, otherwise the moves made by ToEof would be recorded and the check
  // for no notifications would fail.
  Recorder rec(*rs);
  try {
    c.action(*rs);
    // Records the failure without leaving the test, so the state checks below still run and show
    // what the call changed.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), c.error);
    EXPECT_NE(e.Description().find(c.says), std::string::npos) << e.Description();
  }
  EXPECT_TRUE(rec.Take().empty());
  EXPECT_EQ(rs->AbsolutePosition(), position);
  // A refused write or AddNew must not leave an edit open, and nothing may be queued for the
  // server.
  EXPECT_EQ(rs->EditMode(), adEditNone);
  EXPECT_EQ(rs->PendingCount(), 0u);
  EXPECT_EQ(rs->RecordCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(All, Misuse, ::testing::ValuesIn(kMisuse),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(MisuseFields, AFieldWithoutUpdatableRefusesWritesOthersTakeConvertedValues) {
  // The key lacks kFieldUpdatable, and that alone is why the write to it is refused further down:
  // the integer 5 would suit its type.
  std::vector<ColumnInfo> cols = {Column("id", DataType::kInteger, kFieldKey | kFieldGenerated),
                                  Column("when", DataType::kDateTime)};
  Recordset rs(cols);
  ostrel::RecordsetInternal::AppendInt64(rs, 0, 1);
  ostrel::RecordsetInternal::AppendText(rs, 1, "2024-01-02");  // converted on load
  ostrel::RecordsetInternal::EndRow(rs);
  ostrel::RecordsetInternal::FinishLoad(rs);
  EXPECT_EQ(rs.Value(1), Variant(DateTime::FromCivil(2024, 1, 2)));
  try {
    // The column is named "id", so this also shows that lookup by name ignores case; otherwise the
    // error would be kErrItemNotFound.
    rs.Fields()["ID"].setValue(Variant(5));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), kErrFeatureNotAvailable);
  }
  rs.Fields()["when"].setValue(Variant("2024-03-04 05:06:07"));
  EXPECT_EQ(rs.Value(1), Variant(DateTime::FromCivil(2024, 3, 4, 5, 6, 7)));
  // No Update has run, so the loaded date is still the original while Value already returns the
  // edit.
  EXPECT_EQ(rs.Fields()["when"].OriginalValue(), Variant(DateTime::FromCivil(2024, 1, 2)));
  rs.setValue(1, Variant());  // empty is written as NULL
  EXPECT_TRUE(rs.Value(1).IsNull());
}

TEST(MisuseLoading, RowsMustGetEveryColumnOnce) {
  Recordset rs({Column("a", DataType::kInteger), Column("b", DataType::kText)});
  ostrel::RecordsetInternal::AppendInt64(rs, 0, 1);
  // The failed EndRow keeps the cell already appended for "a". That is why adding just the NULL
  // for "b" completes the row below, and the count ends at 1.
  EXPECT_THROW(ostrel::RecordsetInternal::EndRow(rs), Error);  // "b" missing
  EXPECT_THROW(ostrel::RecordsetInternal::FinishLoad(rs), Error);
  ostrel::RecordsetInternal::AppendNull(rs, 1);
  ostrel::RecordsetInternal::EndRow(rs);
  ostrel::RecordsetInternal::FinishLoad(rs);
  EXPECT_EQ(rs.RecordCount(), 1);
  EXPECT_THROW(ostrel::RecordsetInternal::AppendInt64(rs, 2, 1), Error);
  // kNull describes a cell without a value and is refused as the type of a column when the
  // recordset is constructed.
  EXPECT_THROW(Recordset({Column("x", DataType::kNull)}), Error);
}

// Editors lock only what the user may not type: an identity key, or a column that
// cannot be updated at all. A column with a default stays editable.
TEST(FieldAttributes, UserEditableColumns) {
  struct Case {
    std::uint32_t attributes;
    bool editable;
  } cases[] = {
      {kFieldUpdatable, true},
      {kFieldUpdatable | kFieldGenerated, true},               // has a default
      {kFieldUpdatable | kFieldKey, true},                     // a key the user chooses
      {kFieldUpdatable | kFieldKey | kFieldGenerated, false},  // identity
      {kFieldGenerated, false},                                // computed
      {0, false},
  };
  // Only the attributes are set, so the answer depends on them alone: updatable, and not key and
  // generated together.
  for (const Case& c : cases) {
    ColumnInfo column;
    column.attributes = c.attributes;
    EXPECT_EQ(IsUserEditable(column), c.editable) << "attributes " << c.attributes;
  }
}

// Loading calls once the recordset is loaded, or once a row was added, fail and
// leave the rows as they were: no row appears that the server never sent, and the
// added row stays the change it is.
TEST(LoadingOrder, LoadingCallsAfterLoadingFailClearly) {
  // The appended values suit their columns, so a refusal comes from the moment of the call and not
  // from a wrong type or index.
  const std::vector<std::pair<const char*, std::function<void(Recordset&)>>> calls = {
      {"Reserve", [](Recordset& rs) { ostrel::RecordsetInternal::Reserve(rs, 10); }},
      {"AppendInt64", [](Recordset& rs) { ostrel::RecordsetInternal::AppendInt64(rs, 0, 9); }},
      {"AppendText", [](Recordset& rs) { ostrel::RecordsetInternal::AppendText(rs, 1, "late"); }},
      {"AppendNull", [](Recordset& rs) { ostrel::RecordsetInternal::AppendNull(rs, 2); }},
      {"AppendValue",
       [](Recordset& rs) { ostrel::RecordsetInternal::AppendValue(rs, 0, Variant(9)); }},
      {"EndRow", [](Recordset& rs) { ostrel::RecordsetInternal::EndRow(rs); }},
      {"FinishLoad", [](Recordset& rs) { ostrel::RecordsetInternal::FinishLoad(rs); }},
  };
  for (bool adding : {false, true}) {
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(std::string(name) + (adding ? " during an AddNew" : " after FinishLoad"));
      // A new recordset for each call, so a change left by one cannot hide or cause a failure in
      // the next.
      RecordsetPtr rs = MakePeople(2);
      if (adding) {
        rs->AddNew();
        rs->setValue(1, Variant("new"));
      }
      try {
        call(*rs);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(e.Number(), kErrFeatureNotAvailable);
        // The message has to name FinishLoad in both situations, even when an open AddNew is what
        // the caller sees.
        EXPECT_NE(e.Description().find("FinishLoad"), std::string::npos) << e.Description();
      }
      // With nothing being edited this changes nothing: two rows, none pending. During an AddNew
      // it completes the added row, giving three rows and one pending change, which proves that
      // the refused call did not spoil the edit.
      rs->Update();
      EXPECT_EQ(rs->RecordCount(), adding ? 3 : 2);
      EXPECT_EQ(rs->PendingCount(), adding ? 1u : 0u);
      rs->MoveLast();
      // Loaded names follow the ids, so the last of two rows holds "n2".
      EXPECT_EQ(rs->Value(1), Variant(adding ? "new" : "n2"));
    }
  }
}

}  // namespace
}  // namespace ostrel
