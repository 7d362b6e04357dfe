#include <QFormLayout>
#include <QLineEdit>
#include <ostrel/qt/binding_set.h>
#include <ostrel/qt/ostrel_widget.h>

QWidget* CreateCustomerForm(const QString& database_file) {
  auto* form = new QWidget;
  auto* bar = new ostrel::OstrelWidget(form);
  bar->setConnect("sqlite:" + database_file);     // or postgresql://..., or setServer()
  bar->setRecordSource("customers");               // a table or one SELECT
  bar->setFetchMetaData(true);                     // keys and base tables: updatable
  bar->setUpdateType(ostrel::UpdateTypeCurrent);  // send each change at once

  auto* layout = new QFormLayout(form);
  layout->addRow(bar);
  auto* bindings = new ostrel::qt::BindingSet(bar->container(), "", form);  // loads
  for (const char* field : {"name", "email", "city"}) {
    auto* edit = new QLineEdit;
    edit->setObjectName(field);
    bindings->bind(edit, field);
    layout->addRow(field, edit);
  }
  bar->control().BeforeDelete.Connect([](ostrel::RecordsetPtr& rs, ostrel::DatabasePtr,
                                          std::int32_t& status) {
    if (rs->Fields()["credit_limit"].Value().ToDouble() > 0) status = ostrel::adStatusCancel;
  });
  return form;
}
