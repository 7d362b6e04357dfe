// The host container on Qt: the widget the component lives in gives its inner size
// (in twips, from the widget's size and its screen's logical DPI) and its cursor
// (MousePointer 11 shows Qt::BusyCursor on the widget, 0 the widget's default);
// the container also runs the data-binding service between the component (the data
// source) and bound consumers (editors, grids).
//
// Binding is the shared BindingService (see ostrel/platform/binding_service.h), so
// editors and a grid on one form see the same recordset, as on the headless
// platform. All of it runs on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "ostrel/platform/binding_service.h"
#include "ostrel/platform/container.h"

namespace ostrel::qt {

class QtContainer : public QObject, public platform::Container {
  Q_OBJECT
 public:
  explicit QtContainer(QWidget* host);

  double ScaleWidth() const override;
  double ScaleHeight() const override;
  int MousePointer() const override { return pointer_; }
  void setMousePointer(int pointer) override;

  void setDataSource(platform::DataSource* source) override { binding_.setDataSource(source); }
  void Bind(platform::DataConsumer* consumer, const std::string& data_member) override {
    binding_.Bind(consumer, data_member);
  }
  void Unbind(platform::DataConsumer* consumer) override { binding_.Unbind(consumer); }
  void DataMemberChanged(const std::string& data_member) override {
    binding_.DataMemberChanged(data_member);
  }
  // Grids bound to the default data member show `preview` (the first rows of an
  // open still running) until EndPreview hands them back what they were given.
  void ShowPreview(const RecordsetPtr& preview);
  void EndPreview();

  QWidget* host() const { return host_; }

 private:
  QPointer<QWidget> host_;
  int pointer_ = platform::kPointerDefault;
  platform::BindingService binding_;
};

}  // namespace ostrel::qt
