// The host container on Qt: the widget the component lives in gives its inner size
// (in twips, from the widget's size and its screen's logical DPI) and its cursor
// (MousePointer 11 shows Qt::WaitCursor on the widget, 0 the widget's default);
// the container also runs the data-binding service between the component (the data
// source) and bound consumers (editors, grids).
//
// Binding: all the consumers bound to one data member share one answer of the
// source. Bind asks the source (GetDataMember) when no other consumer of that
// member holds a recordset yet, and otherwise hands the newcomer the recordset the
// others hold, so editors and a grid on one form always see the same recordset.
// DataMemberChanged asks the source once and hands the answer to every consumer of
// that member. Consumers must be unbound before they die; the container does not
// own them. All of it runs on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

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

  void setDataSource(platform::DataSource* source) override { source_ = source; }
  void Bind(platform::DataConsumer* consumer, const std::string& data_member) override;
  void Unbind(platform::DataConsumer* consumer) override;
  void DataMemberChanged(const std::string& data_member) override;
  // Grids bound to the default data member show `preview` (the first rows of an
  // open still running) until EndPreview hands them back what they were given.
  void ShowPreview(const RecordsetPtr& preview);
  void EndPreview();

  QWidget* host() const { return host_; }

 private:
  struct Binding {
    platform::DataConsumer* consumer;
    std::string member;
    RecordsetPtr data;
  };
  RecordsetPtr Ask(const std::string& data_member);
  bool IsBound(platform::DataConsumer* consumer, const std::string& member) const;

  QPointer<QWidget> host_;
  int pointer_ = platform::kPointerDefault;
  platform::DataSource* source_ = nullptr;
  std::vector<Binding> bindings_;
};

}  // namespace ostrel::qt
