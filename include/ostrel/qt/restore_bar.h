// ostrel::RestoreBar: the message bar that offers back the unsaved changes an
// earlier session of the same record source left in the journal (a crash, a kill,
// a close with changes unsent): "12 unsaved changes from 14:02 — Restore / Discard
// / Show". It stays hidden until the bar's load finds such changes, and hides
// again once the user restored or discarded them. Show lists them (the row's key,
// what was done, the values), Restore applies them again by key onto the fresh rows
// (what no longer applies becomes a conflict for the ConflictPanel), Discard drops
// them for good. A failure to restore is shown in a message box and the offer stays.
// The texts go through tr(); the count uses %n, so a translation gives its plurals.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace ostrel {

class OstrelWidget;

class RestoreBar : public QWidget {
  Q_OBJECT

 public:
  // Place it on the form (above the bar, say) before the first binding opens the
  // recordset; it follows `bar` from then on.
  explicit RestoreBar(OstrelWidget& bar, QWidget* parent = nullptr);

  QLabel* message() const { return message_; }
  QTreeWidget* list() const { return list_; }

 public slots:
  void refresh();  // shows the offer when there is one, else hides
  void restore();
  void discard();
  void toggleList();

 private:
  void FillList();

  OstrelWidget& bar_;
  QLabel* message_;
  QPushButton* restore_;
  QPushButton* discard_;
  QPushButton* show_;
  QTreeWidget* list_;
};

}  // namespace ostrel
