// A real SQLite file in a temporary directory for the bar's tests: table items (id
// INTEGER PRIMARY KEY, name TEXT, qty INTEGER) with the rows given, read back
// through Qt's own SQLite driver to see what reached the disk.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <string>
#include <vector>

#include "ostrel/qt/ostrel_widget.h"

namespace ostrel::qt::test {

class SqliteFile {
 public:
  explicit SqliteFile(int rows) : name_(QStringLiteral("items%1").arg(++Counter())) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db.setDatabaseName(path());
    db.open();
    QSqlQuery q(db);
    q.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)");
    for (int i = 1; i <= rows; ++i)
      q.exec(QStringLiteral("INSERT INTO items (name, qty) VALUES ('item %1', %2)")
                 .arg(i)
                 .arg(i * 10));
  }
  ~SqliteFile() {
    QSqlDatabase::database(name_).close();
    QSqlDatabase::removeDatabase(name_);
  }
  QString path() const { return dir_.filePath("items.db"); }
  std::string connect() const { return "sqlite:" + path().toStdString(); }

  // Points `bar` at `source` in this file, reading the columns' types from it.
  void Open(OstrelWidget* bar, const char* source = "items") const {
    bar->setConnect(QString::fromStdString(connect()));
    bar->setFetchMetaData(true);
    bar->setRecordSource(source);
  }

  void Exec(const QString& sql) const { QSqlQuery(QSqlDatabase::database(name_)).exec(sql); }

  // The names on disk, in id order.
  QStringList Names() const {
    QSqlQuery q(QSqlDatabase::database(name_));
    q.exec("SELECT name FROM items ORDER BY id");
    QStringList names;
    while (q.next())
      names << q.value(0).toString();
    return names;
  }

 private:
  static int& Counter() {
    static int n = 0;
    return n;
  }
  QTemporaryDir dir_;
  QString name_;
};

}  // namespace ostrel::qt::test
