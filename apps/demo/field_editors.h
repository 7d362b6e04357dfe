// The demo form's editors: one labelled editor per field of the recordset, chosen
// by the field's type (a check box for booleans, a date or date-time edit for
// dates, a line edit for the rest) and bound through a BindingSet, which keeps
// generated keys and fields that cannot be written read-only.
#pragma once

#include <QGridLayout>
#include <QString>

#include "ostrel/qt/binding_set.h"
#include "ostrel/recordset.h"

namespace ostrel::demo {

// "credit_limit" -> "Credit limit".
QString FieldLabel(const std::string& name);

// Adds a label and a bound editor for every field of `rs` to `layout`, in
// `pairs_per_row` label/editor pairs a row. Each editor is named "field_NAME".
// Returns the editor of the first field the user can change, or null.
QWidget* AddFieldEditors(qt::BindingSet& bindings, const Recordset& rs, QGridLayout& layout,
                         int pairs_per_row);

}  // namespace ostrel::demo
