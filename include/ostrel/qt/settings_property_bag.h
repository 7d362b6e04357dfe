// A property bag over QSettings, for hosts that save the bar's settings at run time.
// Keys live in `group` (e.g. the bar's object name) of the given QSettings, which
// the caller owns and keeps alive. Booleans, integers, doubles and text are stored
// as such; ReadProperty converts the stored value to the type of the default it is
// given (INI files keep text only), so "true" comes back as a boolean when the
// default is one. A value equal to a non-empty default is not written: its key is
// removed, so reading gives the default again. Failures, also a stored value that
// cannot be converted, throw ostrel::Error(kErrSettings) naming the key.
#pragma once

#include <QSettings>
#include <QString>

#include "ostrel/platform/container.h"

namespace ostrel::qt {

class SettingsPropertyBag : public platform::PropertyBag {
 public:
  explicit SettingsPropertyBag(QSettings& settings, QString group = {});
  Variant ReadProperty(const std::string& key, const Variant& default_value) override;
  void WriteProperty(const std::string& key, const Variant& value,
                     const Variant& default_value = Variant()) override;

 private:
  QString KeyOf(const std::string& key) const;
  QSettings& settings_;
  QString group_;
};

}  // namespace ostrel::qt
