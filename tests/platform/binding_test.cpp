// The headless binding service: bound consumers are answered through the source's
// GetDataMember at once and again after DataMemberChanged for their member only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/headless/container.h"
#include "ostrel/recordset.h"

namespace ostrel::headless {
namespace {

// Serves only the default (empty) data member, a fresh recordset per request as
// the component does, and notes every request.
class DefaultMemberSource : public platform::DataSource {
 public:
  void GetDataMember(std::string& data_member, RecordsetPtr& data) override {
    asked.push_back(data_member);
    if (!data_member.empty()) return;
    ColumnInfo id;
    id.name = "id";
    data = std::make_shared<Recordset>(std::vector<ColumnInfo>{id});
    served.push_back(data);
  }
  std::vector<std::string> asked;
  std::vector<RecordsetPtr> served;
};

class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override { container.setDataSource(&source); }
  HeadlessContainer container;
  DefaultMemberSource source;
  RecordingConsumer editor, grid;
};

TEST_F(BindingTest, BindAsksTheSourceAtOnce) {
  container.Bind(&editor, "");
  container.Bind(&grid, "Conflict");
  EXPECT_EQ(source.asked, (std::vector<std::string>{"", "Conflict"}));
  EXPECT_EQ(editor.Received(), source.served);
  ASSERT_EQ(grid.Received().size(), 1u);
  EXPECT_EQ(grid.Last(), nullptr);  // a member the source does not serve hands out nothing
}

TEST_F(BindingTest, DataMemberChangedAsksAgainOnlyForThatMember) {
  container.Bind(&editor, "");
  container.Bind(&grid, "Conflict");
  source.asked.clear();
  container.DataMemberChanged("Conflict");
  EXPECT_EQ(source.asked, std::vector<std::string>{"Conflict"});
  EXPECT_EQ(editor.Received().size(), 1u);
  EXPECT_EQ(grid.Received().size(), 2u);
  container.DataMemberChanged("");
  ASSERT_EQ(editor.Received().size(), 2u);
  EXPECT_EQ(editor.Received(), source.served);  // the second answer is the new recordset
  EXPECT_NE(editor.Received()[0], editor.Received()[1]);
  EXPECT_EQ(container.GetDataMemberCalls(), 4);
}

TEST_F(BindingTest, UnbindingAndRebindingAreHonoured) {
  container.Bind(&editor, "");
  container.Bind(&editor, "Conflict");  // rebinding replaces the first binding
  EXPECT_EQ(container.BoundCount(), 1);
  container.DataMemberChanged("");
  EXPECT_EQ(editor.Received().size(), 2u);
  container.Unbind(&editor);
  container.DataMemberChanged("Conflict");
  EXPECT_EQ(editor.Received().size(), 2u);
}

TEST(BindingNoSourceTest, ConsumersBoundFirstAreAnsweredWhenTheSourceArrives) {
  HeadlessContainer container;
  DefaultMemberSource source;
  RecordingConsumer editor;
  container.Bind(&editor, "");
  EXPECT_TRUE(editor.Received().empty());
  container.setDataSource(&source);
  EXPECT_EQ(editor.Received().size(), 1u);
}

TEST(ContainerTest, SizeAndMousePointerHistory) {
  HeadlessContainer container;
  EXPECT_EQ(container.ScaleWidth(), 3300);
  EXPECT_EQ(container.ScaleHeight(), 480);
  container.setScaleSize(5000, 600);
  EXPECT_EQ(container.ScaleWidth(), 5000);
  EXPECT_EQ(container.ScaleHeight(), 600);
  container.setMousePointer(platform::kPointerHourglass);
  container.setMousePointer(platform::kPointerDefault);
  EXPECT_EQ(container.MousePointerHistory(),
            (std::vector<int>{platform::kPointerHourglass, platform::kPointerDefault}));
  EXPECT_EQ(container.MousePointer(), platform::kPointerDefault);
}

}  // namespace
}  // namespace ostrel::headless
