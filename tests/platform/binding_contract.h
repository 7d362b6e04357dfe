// The data-binding contract (ostrel/platform/binding_service.h) as a typed test
// suite, instantiated for every container: the headless one in tests/platform and
// the Qt one in tests/qt. A test binary instantiates it with a maker type whose
// Make() returns a std::unique_ptr<platform::Container>:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Headless, BindingContract, HeadlessMaker);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ostrel/platform/container.h"
#include "ostrel/recordset.h"

namespace ostrel::test {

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

// Keeps every recordset it was handed (a null entry when the source served nothing).
class KeepingConsumer : public platform::DataConsumer {
 public:
  void TakeRecordset(const RecordsetPtr& recordset) override { received.push_back(recordset); }
  std::vector<RecordsetPtr> received;
};

template <class Maker>
class BindingContract : public ::testing::Test {
 protected:
  ~BindingContract() override {
    for (KeepingConsumer* c : {&editor, &grid, &other})
      container->Unbind(c);
  }
  std::unique_ptr<platform::Container> container = Maker::Make();
  DefaultMemberSource source;
  KeepingConsumer editor, grid, other;
};

TYPED_TEST_SUITE_P(BindingContract);

TYPED_TEST_P(BindingContract, BindAsksOncePerMemberAndConsumersOfAMemberShareItsAnswer) {
  this->container->setDataSource(&this->source);
  this->container->Bind(&this->editor, "");
  this->container->Bind(&this->grid, "Conflict");
  this->container->Bind(&this->other, "");  // shares the editor's recordset, asks nothing
  EXPECT_EQ(this->source.asked, (std::vector<std::string>{"", "Conflict"}));
  EXPECT_EQ(this->editor.received, this->source.served);
  EXPECT_EQ(this->other.received, this->source.served);
  ASSERT_EQ(this->grid.received.size(), 1u);
  EXPECT_EQ(this->grid.received[0], nullptr);  // a member the source does not serve
}

TYPED_TEST_P(BindingContract, DataMemberChangedAsksAgainOnlyForThatMember) {
  this->container->setDataSource(&this->source);
  this->container->Bind(&this->editor, "");
  this->container->Bind(&this->grid, "Conflict");
  this->source.asked.clear();
  this->container->DataMemberChanged("Conflict");
  EXPECT_EQ(this->source.asked, std::vector<std::string>{"Conflict"});
  EXPECT_EQ(this->editor.received.size(), 1u);
  EXPECT_EQ(this->grid.received.size(), 2u);
  this->container->DataMemberChanged("");
  ASSERT_EQ(this->editor.received.size(), 2u);
  EXPECT_EQ(this->editor.received, this->source.served);  // the new recordset
  EXPECT_NE(this->editor.received[0], this->editor.received[1]);
}

TYPED_TEST_P(BindingContract, UnbindingAndRebindingAreHonoured) {
  this->container->setDataSource(&this->source);
  this->container->Bind(&this->editor, "");
  this->container->Bind(&this->editor, "Conflict");  // replaces the first binding
  this->container->DataMemberChanged("");
  EXPECT_EQ(this->editor.received.size(), 2u);
  this->container->Unbind(&this->editor);
  this->container->DataMemberChanged("Conflict");
  EXPECT_EQ(this->editor.received.size(), 2u);
}

// After setDataSource, consumers bound before it get the source's recordset.
TYPED_TEST_P(BindingContract, ConsumersBoundFirstAreAnsweredWhenTheSourceArrives) {
  this->container->Bind(&this->editor, "");
  EXPECT_TRUE(this->editor.received.empty());
  this->container->setDataSource(&this->source);
  ASSERT_EQ(this->editor.received.size(), 1u);
  EXPECT_NE(this->editor.received[0], nullptr);
  this->container->setDataSource(nullptr);
  this->container->DataMemberChanged("");  // no source: nothing asked, nothing handed
  EXPECT_EQ(this->editor.received.size(), 1u);
}

REGISTER_TYPED_TEST_SUITE_P(BindingContract,
                            BindAsksOncePerMemberAndConsumersOfAMemberShareItsAnswer,
                            DataMemberChangedAsksAgainOnlyForThatMember,
                            UnbindingAndRebindingAreHonoured,
                            ConsumersBoundFirstAreAnsweredWhenTheSourceArrives);

}  // namespace ostrel::test
