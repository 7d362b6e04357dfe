// The binding contract (tests/platform/binding_contract.h) on the Qt container, so
// that what the headless tests show of binding holds on Qt.
#include <QWidget>
#include <memory>

#include "binding_contract.h"
#include "ostrel/qt/qt_container.h"

namespace ostrel::test {
namespace {

// A container over a widget that lives as long as the container.
class OwningQtContainer : public qt::QtContainer {
 public:
  explicit OwningQtContainer(std::unique_ptr<QWidget> host)
      : QtContainer(host.get()), host_(std::move(host)) {}

 private:
  std::unique_ptr<QWidget> host_;
};

struct QtMaker {
  static std::unique_ptr<platform::Container> Make() {
    return std::make_unique<OwningQtContainer>(std::make_unique<QWidget>());
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, BindingContract, QtMaker);

}  // namespace
}  // namespace ostrel::test
