// ostrel::ConflictPanel: where a user resolves the conflicts of the bar's last send.
// On the left the conflicting rows (named by key, marked once resolved); on the
// right what happened to the selected row, in words, and a table of only the fields
// whose values differ, with three columns — the original the user started from,
// theirs (the server's), and the user's own — where a changed value is highlighted
// and a field both sides changed is in bold. Per field: keep mine, take theirs or
// use a typed value; "for all" applies a choice to everything still open; Send
// sends the pending changes again.
//
// Keyboard: Tab moves between the row list, the field table, the value box and the
// buttons; every button has an Alt shortcut (Alt+M mine, Alt+T theirs, Alt+V value,
// Alt+A all mine, Alt+L all theirs, Alt+S send). A choice applies to every selected
// field (with none selected, to the fields still waiting). The panel follows the
// bar's conflictsChanged signal by itself.
#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <string>

#include "ostrel/conflict_set.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace ostrel {

class OstrelWidget;

class ConflictPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ConflictPanel(OstrelWidget& bar, QWidget* parent = nullptr);

  // The name a field is shown with; by default its column name, '_' as spaces and
  // the first letter capitalised ("credit_limit" shows as "Credit limit").
  void setDisplayName(const std::string& field, const QString& name);
  QString displayName(const std::string& field) const;

  QListWidget* rowList() const { return rows_; }
  QTableWidget* fieldTable() const { return fields_; }

 public slots:
  void refresh();

 signals:
  // After Send: true when the server took every change.
  void sent(bool all_taken);

 private:
  void ShowRow(int index);
  void Choose(Resolution resolution);
  void ChooseAll(Resolution resolution);
  void Send();
  template <class F>
  void Guarded(F&& action);

  OstrelWidget& bar_;
  std::map<std::string, QString> names_;
  QLabel* summary_;
  QListWidget* rows_;
  QLabel* what_;
  QTableWidget* fields_;
  QLineEdit* typed_;
  QPushButton* mine_;
  QPushButton* theirs_;
  QPushButton* use_typed_;
  QPushButton* all_mine_;
  QPushButton* all_theirs_;
  QPushButton* send_;
};

}  // namespace ostrel
