// SettingsPropertyBag: Variant <-> QVariant over QSettings.
#include "ostrel/qt/settings_property_bag.h"

#include <QVariant>

namespace ostrel::qt {
namespace {

// Stores and reads Variant settings through QSettings, under an optional group prefix. Writing
// converts the value with ToQVariant(), or removes the key when the value equals the default, and
// then syncs so that errors show at once. Reading converts back with this function and then to the
// default's type, since a store may hand back plain text. Failures surface as kErrSettings errors
// that name the key.
Variant FromQVariant(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool:
      return Variant(v.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
      return Variant(static_cast<std::int64_t>(v.toLongLong()));
    case QMetaType::Double:
      return Variant(v.toDouble());
    default:
      return Variant(v.toString().toStdString());
  }
}

// Decimals and dates are stored as text and read back as text unless the default given to
// ReadProperty() has their type. Other types, null included, throw.
QVariant ToQVariant(const std::string& key, const Variant& v) {
  switch (v.Type()) {
    case DataType::kBoolean:
      return QVariant(v.AsBool());
    case DataType::kInteger:
      return QVariant(static_cast<qlonglong>(v.AsInt64()));
    case DataType::kDouble:
      return QVariant(v.AsDouble());
    case DataType::kText:
    case DataType::kDecimal:
    case DataType::kDateTime:
      return QVariant(QString::fromStdString(v.ToText()));
    default:
      throw Error(kErrSettings, "The setting \"" + key + "\" cannot store a value of type " +
                                    DataTypeName(v.Type()) +
                                    "; store text, a number or a boolean.");
  }
}

void CheckStatus(const QSettings& settings, const std::string& key) {
  if (settings.status() != QSettings::NoError)
    throw Error(kErrSettings,
                "The settings store could not be " +
                    std::string(settings.status() == QSettings::AccessError ? "written (no access)"
                                                                            : "read (bad format)") +
                    " while handling \"" + key + "\": " + settings.fileName().toStdString());
}

}  // namespace

// Keeps a reference, so the QSettings object must outlive the bag.
SettingsPropertyBag::SettingsPropertyBag(QSettings& settings, QString group)
    : settings_(settings), group_(std::move(group)) {}

// Group "grid" and key "width" give "grid/width", the path QSettings itself uses for groups.
QString SettingsPropertyBag::KeyOf(const std::string& key) const {
  QString k = QString::fromStdString(key);
  return group_.isEmpty() ? k : group_ + QLatin1Char('/') + k;
}

Variant SettingsPropertyBag::ReadProperty(const std::string& key, const Variant& default_value) {
  CheckStatus(settings_, key);
  if (!settings_.contains(KeyOf(key))) return default_value;
  Variant stored = FromQVariant(settings_.value(KeyOf(key)));
  // An empty or null default has no type to convert to, so the value comes back as it was stored.
  if (default_value.IsEmpty() || default_value.IsNull()) return stored;
  try {
    return stored.ConvertTo(default_value.Type());
  } catch (const Error& e) {
    throw Error(kErrSettings, "The stored setting \"" + key + "\" (\"" + stored.ToText() +
                                  "\") is not a valid " + DataTypeName(default_value.Type()) +
                                  "; correct or remove it. " + e.Description());
  }
}

void SettingsPropertyBag::WriteProperty(const std::string& key, const Variant& value,
                                        const Variant& default_value) {
  // A value equal to the default is not stored, so later reads return whatever default they are
  // given. With an empty default the value is always stored.
  if (!default_value.IsEmpty() && value == default_value) {
    settings_.remove(KeyOf(key));
  } else {
    // An unsupported type throws in ToQVariant() before setValue() runs, so the earlier setting
    // stays.
    settings_.setValue(KeyOf(key), ToQVariant(key, value));
  }
  // QSettings delays its writes; syncing here lets the check below see a failed one.
  settings_.sync();
  CheckStatus(settings_, key);
}

}  // namespace ostrel::qt
