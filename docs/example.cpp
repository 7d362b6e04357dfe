#include <ostrel/qt/ostrel_widget.h>
#include <QFormLayout>
#include <QLineEdit>

QWidget* CreateCustomerForm(const QString& database_file) {
  auto* form = new QWidget;
  auto* bar = new ostrel::OstrelWidget(form);
  bar->setConnect("sqlite:" + database_file);     // or postgresql://..., or setServer()
  bar->setRecordSource("customers");              // a table or one SELECT
  bar->setFetchMetaData(true);                    // keys and base tables: updatable
  bar->setUpdateType(ostrel::UpdateTypeCurrent);  // send each change at once

  auto* layout = new QFormLayout(form);
  layout->addRow(bar);
  for (const char* field : {"name", "email", "city"}) {
    auto* edit = new QLineEdit;
    edit->setObjectName(field);
    bar->bind(edit, field);  // the first binding opens the recordset
    layout->addRow(field, edit);
  }
  // The host's rule: customers who still have credit are not deleted.
  QObject::connect(bar, &ostrel::OstrelWidget::BeforeDelete, [](ostrel::ChangeRequest& change) {
    if (change.rs->Fields()["credit_limit"].Value().ToDouble() > 0) change.cancel();
  });
  return form;
}
