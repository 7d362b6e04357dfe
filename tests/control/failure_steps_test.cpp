// The component's failure rules at the steps only a failing platform call reaches:
// one platform call at a time is made to fail (FaultyPlatform), an action runs, and
// the table says what the user sees afterwards. Pass-over steps show nothing and go
// on; show-and-go-on steps show one box each and go on; pass-back steps throw to
// their caller and show nothing. No case loses a change or lets an error escape
// where the rules say it stops.
#include <gtest/gtest.h>

#include <stdexcept>

#include "faulty_platform.h"
#include "fixture.h"
#include "steps.h"

namespace ostrel::test {
namespace {

class FailureSteps;

struct FailureCase {
  const char* name;
  const char* failing;  // the platform call that fails during the action
  std::int32_t update_type;
  void (*act)(FailureSteps&);
  int boxes;    // message boxes the action shows
  bool throws;  // the action passes the failure back to its caller
  void (*check)(FailureSteps&);
};

class FailureSteps : public ::testing::TestWithParam<FailureCase> {
 public:
  FailureSteps() : bar_(platform_) {}
  ~FailureSteps() override { base_.Container().Unbind(&consumer_); }

  void Open(std::int32_t update_type) {
    bar_.setConnect(file_.Connect());
    bar_.setFetchMetaData(true);
    bar_.setRecordSource("people");
    bar_.setUpdateType(update_type);
    base_.Container().Bind(&consumer_, "");
    ASSERT_NE(bar_.Recordset(), nullptr) << base_.MessageBox().LastText();
  }
  Recordset& RS() { return *bar_.Recordset(); }
  void Click(const char* key) { platform_.toolbar->Click(key); }
  bool ButtonOn(const char* key) { return platform_.toolbar->Buttons().Item(key)->Enabled(); }
  void RunLoop() { base_.Loop().RunUntilIdle(); }
  void Rename(const char* name) { RS().Fields()["name"].setValue(Variant(std::string(name))); }
  std::string NameOnDisk(int id) const {
    auto rows = file_.Rows("SELECT name FROM people WHERE id = " + std::to_string(id));
    return rows.empty() ? "(none)" : rows.front();
  }

  headless::HeadlessPlatform base_;
  FaultyPlatform platform_{base_};
  SqliteFile file_;
  headless::RecordingConsumer consumer_;
  Ostrel bar_;
};

const FailureCase kCases[] = {
    // UpdateBatch shows a failing pointer change and still sends.
    {"pointer_around_update_batch", "Container.setMousePointer", UpdateTypeBatch,
     [](FailureSteps& t) {
       t.Rename("Zed");
       t.bar_.UpdateBatch();
     },
     2, false,
     [](FailureSteps& t) {
       EXPECT_EQ(t.NameOnDisk(1), "Zed");
       EXPECT_EQ(t.RS().PendingCount(), 0u);
     }},
    // Delete passes over a failing pointer change and still sends the delete.
    {"pointer_around_delete", "Container.setMousePointer", UpdateTypeCurrent,
     [](FailureSteps& t) { t.Click("Delete"); }, 0, false,
     [](FailureSteps& t) { EXPECT_EQ(t.NameOnDisk(1), "(none)"); }},
    // A button whose Enabled cannot be set keeps its state; the move happened.
    {"button_enabled_after_next", "Button.setEnabled", UpdateTypeBatch,
     [](FailureSteps& t) { t.Click("Next"); }, 0, false,
     [](FailureSteps& t) {
       EXPECT_EQ(t.RS().AbsolutePosition(), 2);
       EXPECT_FALSE(t.ButtonOn("First"));  // as the load left it
     }},
    // No buttons to refresh: the move still happens.
    {"toolbar_buttons_after_next", "Toolbar.Buttons", UpdateTypeBatch,
     [](FailureSteps& t) { t.Click("Next"); }, 0, false,
     [](FailureSteps& t) { EXPECT_EQ(t.RS().AbsolutePosition(), 2); }},
    // A clicked button without a key runs no command.
    {"button_key_on_click", "Button.Key", UpdateTypeBatch, [](FailureSteps& t) { t.Click("Next"); },
     0, false, [](FailureSteps& t) { EXPECT_EQ(t.RS().AbsolutePosition(), 1); }},
    // The update timer cannot be armed: shown, and the change stays pending.
    {"update_timer_after_an_edit", "Timer.setEnabled", UpdateTypeCurrent,
     [](FailureSteps& t) {
       t.Rename("Zed");
       t.RunLoop();
     },
     1, false,
     [](FailureSteps& t) {
       EXPECT_EQ(t.NameOnDisk(1), "Ann");
       EXPECT_EQ(t.RS().Fields()["name"].Value().ToText(), "Zed");
     }},
    // Resize and Enabled pass a failing toolbar call back to the container or host.
    {"move_on_resize", "Toolbar.Move", UpdateTypeBatch, [](FailureSteps& t) { t.bar_.Resize(); }, 0,
     true, [](FailureSteps&) {}},
    {"toolbar_enabled", "Toolbar.setEnabled", UpdateTypeBatch,
     [](FailureSteps& t) { t.bar_.setEnabled(false); }, 0, true,
     [](FailureSteps& t) { EXPECT_TRUE(t.platform_.toolbar->Enabled()); }},
    // A message box that cannot be shown ends nothing: the failed send is kept.
    {"message_box_of_a_failed_send", "MessageBox.Show", UpdateTypeBatch,
     [](FailureSteps& t) {
       t.Rename("Zed");
       t.file_.Exec("DROP TABLE people");
       t.bar_.UpdateBatch();
     },
     0, false, [](FailureSteps& t) { EXPECT_EQ(t.RS().PendingCount(), 1u); }},
};

TEST_P(FailureSteps, ShowsWhatTheRuleSaysAndGoesOn) {
  const FailureCase& c = GetParam();
  Open(c.update_type);
  const int boxes_before = base_.MessageBox().Count();
  platform_.faults.failing = {c.failing};
  if (c.throws) {
    EXPECT_THROW(c.act(*this), Error);
  } else {
    EXPECT_NO_THROW(c.act(*this));
  }
  platform_.faults.failing.clear();
  EXPECT_EQ(base_.MessageBox().Count() - boxes_before, c.boxes) << base_.MessageBox().LastText();
  c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(All, FailureSteps, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Only failures are passed over: a programming error reaches the caller.
TEST(StepRules, PassOverAndHoldsTakeFailuresOnly) {
  EXPECT_NO_THROW(control::PassOver([] { throw Error(kErrGeneric, "failed"); }));
  EXPECT_TRUE(control::Holds([]() -> bool { throw Error(kErrGeneric, "failed"); }));
  EXPECT_THROW(control::PassOver([] { throw std::logic_error("bug"); }), std::logic_error);
  EXPECT_THROW(control::Holds([]() -> bool { throw std::out_of_range("bug"); }), std::out_of_range);
}

}  // namespace
}  // namespace ostrel::test
