// ostrel::PendingView: every change of the bar's recordset not yet sent to the
// server — added rows, changed rows with the old and the new value of each changed
// field, deleted rows — one entry per row (its fields below it), with Revert for
// the selected row and Revert all. Reverting takes the row back to what the server
// last acknowledged, also after the change was committed locally. The view follows
// the recordset's changes by itself (and a replaced recordset within a moment).
// Keyboard: Tab reaches the list and the buttons; Alt+R reverts, Alt+E reverts everything,
// Delete in the list reverts the selected row.
#pragma once

#include <QTimer>
#include <QWidget>
#include <map>
#include <string>

#include "ostrel/recordset.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace ostrel {

class OstrelWidget;

class PendingView : public QWidget, private RecordsetListener {
  Q_OBJECT

 public:
  explicit PendingView(OstrelWidget& bar, QWidget* parent = nullptr);
  ~PendingView() override;

  void setDisplayName(const std::string& field, const QString& name);
  QTreeWidget* tree() const { return tree_; }

 public slots:
  void refresh();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void RecordChangeComplete(EventReasonEnum, Recordset*) override { Later(); }
  void MoveComplete(EventReasonEnum, const Error*, std::int32_t&, Recordset*) override { Later(); }
  void Later() { later_.start(); }
  void Follow();  // attaches to the bar's recordset when it was replaced
  void Revert(bool all);
  QString Name(const std::string& field) const;

  OstrelWidget& bar_;
  std::map<std::string, QString> names_;
  QLabel* summary_;
  QTreeWidget* tree_;
  QPushButton* revert_;
  QPushButton* revert_all_;
  QTimer later_;   // coalesces the recordset's notifications into one refresh
  QTimer follow_;  // notices a replaced recordset
  RecordsetPtr followed_;
  Recordset::ConnectionId connection_ = 0;
};

}  // namespace ostrel
