// The headless property bag: settings kept in memory, in the order first written,
// that can be saved to and loaded from a readable text file. Each line of the file
// is one setting, `key = value`, where the value carries its type:
//
//   Server = "https://data.example.org"   text, with \" \\ \n \r \t \xHH escapes
//   Enabled = true                          boolean (true / false)
//   UpdateType = 1                          integer
//   Ratio = 0.25                            double (always with '.', 'e', inf or nan)
//   Amount = decimal "-12.50"               exact decimal
//   Logo = bytes "89504e47"                 bytes, lowercase hex
//   Stamp = datetime "2026-12-20 21:00:00"  date-time, UTC
//   Note = null                             also: empty
//
// Blank lines and lines starting with '#' are ignored. Keys hold no '=', line break
// or leading/trailing blank. Every failure throws ostrel::Error(kErrSettings) with a
// text naming the file, the line and the key.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/platform/container.h"
#include "ostrel/variant.h"

namespace ostrel::headless {

class HeadlessPropertyBag : public platform::PropertyBag {
 public:
  // The stored value, or `default_value` when the key is absent.
  Variant ReadProperty(const std::string& key, const Variant& default_value) override;
  // Stores `value`. A value equal to a non-empty `default_value` is not stored (the
  // key is dropped, so reading gives the default back). A key that cannot be saved
  // to the file throws kErrSettings.
  void WriteProperty(const std::string& key, const Variant& value,
                     const Variant& default_value = Variant()) override;

  bool Contains(const std::string& key) const;
  std::vector<std::string> Keys() const;  // in the order first written
  void Clear() { values_.clear(); }
  // The keys passed to ReadProperty and WriteProperty, in call order.
  const std::vector<std::string>& ReadLog() const { return read_log_; }
  const std::vector<std::string>& WriteLog() const { return write_log_; }
  void ClearLogs();

  // The file text of the settings, and its inverse. FromText parses the whole text
  // before anything is replaced: on an error the bag keeps what it held. `source`
  // names the text in error messages (the file path for Load).
  std::string ToText() const;
  void FromText(const std::string& text, const std::string& source);
  // Writes the file through a temporary beside it, so a failed save leaves the old
  // file whole; Load reads it with FromText.
  void Save(const std::filesystem::path& path) const;
  void Load(const std::filesystem::path& path);

 private:
  std::vector<std::pair<std::string, Variant>> values_;
  std::vector<std::string> read_log_;
  std::vector<std::string> write_log_;
};

}  // namespace ostrel::headless
