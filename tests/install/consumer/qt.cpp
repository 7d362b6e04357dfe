// Uses the installed Qt front end: places the bar on a widget off screen, sets
// two of its settings and reads them back from the component.
#include <QApplication>
#include <cstdio>

#include <ostrel/ostrel.h>
#include <ostrel/qt/ostrel_widget.h>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget form;
  auto* bar = new ostrel::OstrelWidget(&form);
  bar->setRecordSource("customers");
  bar->setUpdateType(ostrel::UpdateTypeCurrent);
  form.show();
  bool ok = bar->bar().RecordSource() == "customers" &&
            bar->bar().UpdateType() == ostrel::UpdateTypeCurrent;
  std::puts(ok ? "ok" : "settings did not reach the component");
  return ok ? 0 : 1;
}
