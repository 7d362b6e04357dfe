// The binding contract on the headless container, and the headless container's
// own size and mouse pointer history.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "binding_contract.h"
#include "ostrel/headless/container.h"

namespace ostrel::test {
namespace {

// Gives the typed suite its container: the fixture initialises its member from Make(), so each
// test gets a new one and no binding or data source carries over.
struct HeadlessMaker {
  static std::unique_ptr<platform::Container> Make() {
    return std::make_unique<headless::HeadlessContainer>();
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Headless, BindingContract, HeadlessMaker);

TEST(ContainerTest, SizeAndMousePointerHistory) {
  headless::HeadlessContainer container;
  // The starting size has to be checked before setScaleSize replaces it.
  EXPECT_EQ(container.ScaleWidth(), 3300);
  EXPECT_EQ(container.ScaleHeight(), 480);
  container.setScaleSize(5000, 600);
  EXPECT_EQ(container.ScaleWidth(), 5000);
  EXPECT_EQ(container.ScaleHeight(), 600);
  container.setMousePointer(platform::kPointerHourglass);
  container.setMousePointer(platform::kPointerDefault);
  // The history holds just the two values set, in call order, with no entry for the starting
  // pointer, while MousePointer() gives the last one alone.
  EXPECT_EQ(container.MousePointerHistory(),
            (std::vector<int>{platform::kPointerHourglass, platform::kPointerDefault}));
  EXPECT_EQ(container.MousePointer(), platform::kPointerDefault);
}

}  // namespace
}  // namespace ostrel::test
