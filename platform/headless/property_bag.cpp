// The headless property bag: the in-memory settings and their text file. Loading
// parses every line into a fresh list first and swaps it in only when all is read.
#include "ostrel/headless/property_bag.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ostrel/error.h"
#include "settings_text.h"

namespace ostrel::headless {

namespace {

using Settings = std::vector<std::pair<std::string, Variant>>;

// Returns a view into the caller's text, so the result must not outlive it. The carriage return
// counts as a blank, which lets files with CRLF line ends parse like those with LF.
std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r";
  std::size_t first = s.find_first_not_of(blanks);
  // Text that is empty or all blanks has to leave here, since the length computed below needs a
  // first and a last non-blank character.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Refuses keys that `ParseLine` could not read back from the line `ToText` writes: "a=b" would be
// split at its own '=', "#a" would be skipped as a comment, and " a" would come back without its
// blank.
void CheckKey(const std::string& key) {
  bool bad = key.empty() || Trim(key) != key || key.front() == '#' ||
             key.find_first_of("=\n\r") != std::string::npos;
  if (bad) {
    throw Error(kErrSettings, "The setting key \"" + key +
                                  "\" cannot be stored: a key must be non-empty, hold no '=' "
                                  "or line break, and not start or end with a blank or '#'.");
  }
}

Error LineError(const std::string& source, int line, const std::string& what) {
  return Error(kErrSettings, "Settings file \"" + source + "\", line " + std::to_string(line) +
                                 ": " + what + ". Correct or remove that line.");
}

// Reads one `key = value` line into `settings`; blank and comment lines add nothing.
void ParseLine(std::string_view raw, const std::string& source, int line, Settings& settings) {
  std::string_view text = Trim(raw);
  if (text.empty() || text.front() == '#') return;
  // Only the first '=' separates, so a value may hold more of them: `a = "x=y"` gives the key `a`
  // and the text `x=y`.
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos || Trim(text.substr(0, eq)).empty()) {
    throw LineError(source, line, "expected a setting written as key = value");
  }
  std::string key(Trim(text.substr(0, eq)));
  Variant value;
  std::string why;
  if (!settings_text::Decode(Trim(text.substr(eq + 1)), value, why)) {
    throw LineError(source, line, "the value of \"" + key + "\" cannot be read (" + why + ")");
  }
  // A repeated key stops the load instead of letting one line silently win; the linear search
  // keeps the settings in file order.
  if (std::any_of(settings.begin(), settings.end(), [&](auto& s) { return s.first == key; })) {
    throw LineError(source, line, "the key \"" + key + "\" is set twice");
  }
  settings.emplace_back(std::move(key), std::move(value));
}

// The reason comes from `errno`, so this has to be called right after the failed stream operation,
// before another library call can change it.
Error FileError(const std::filesystem::path& path, const char* doing) {
  return Error(kErrSettings, std::string("Cannot ") + doing + " the settings file \"" +
                                 path.string() + "\": " + std::strerror(errno) + ".");
}

}  // namespace

// Every request is logged, including one for a key that is not stored and so gets the default.
Variant HeadlessPropertyBag::ReadProperty(const std::string& key, const Variant& default_value) {
  read_log_.push_back(key);
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  return default_value;
}

void HeadlessPropertyBag::WriteProperty(const std::string& key, const Variant& value,
                                        const Variant& default_value) {
  // The check comes before the log and the store, so a refused key leaves no trace in either.
  CheckKey(key);
  write_log_.push_back(key);
  auto it = std::find_if(values_.begin(), values_.end(), [&](auto& s) { return s.first == key; });
  // A value equal to its default is not kept: writing 5 with a default of 5 removes a stored 7,
  // and a later read returns whatever default its caller passes. An empty default turns this off,
  // so the value is stored whatever it is.
  if (!default_value.IsEmpty() && value == default_value) {
    if (it != values_.end()) values_.erase(it);
  } else if (it != values_.end()) {
    it->second = value;
  } else {
    values_.emplace_back(key, value);
  }
}

bool HeadlessPropertyBag::Contains(const std::string& key) const {
  return std::any_of(values_.begin(), values_.end(), [&](auto& s) { return s.first == key; });
}

// Keys come in storage order: overwriting a value keeps its place, while a key removed and written
// again moves to the end.
std::vector<std::string> HeadlessPropertyBag::Keys() const {
  std::vector<std::string> keys;
  for (const auto& entry : values_)
    keys.push_back(entry.first);
  return keys;
}

void HeadlessPropertyBag::ClearLogs() {
  read_log_.clear();
  write_log_.clear();
}

std::string HeadlessPropertyBag::ToText() const {
  std::string text = "# Ostrel settings: one key = value per line\n";
  for (const auto& [key, value] : values_) {
    text += key + " = " + settings_text::Encode(value) + "\n";
  }
  return text;
}

// An error in any line throws before the assignment at the end, so the present values survive a
// bad text. On success they are replaced as a whole, not merged: keys absent from `text` are gone,
// and empty text leaves no settings.
void HeadlessPropertyBag::FromText(const std::string& text, const std::string& source) {
  Settings settings;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    ParseLine(line, source, number, settings);
  }
  values_ = std::move(settings);
}

// Writes a sibling file first ("a.ini" goes through "a.ini.tmp") and then renames it over the
// target, so a failed write leaves the old settings file as it was.
void HeadlessPropertyBag::Save(const std::filesystem::path& path) const {
  std::filesystem::path temp = path;
  temp += ".tmp";
  {
    // The inner block closes the stream before the rename, which Windows may refuse for a file
    // that is still open. Binary mode keeps the line ends as `ToText` wrote them.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw FileError(temp, "create");
    out << ToText();
    // Output is buffered, so a full disk may show only on the flush; the stream has to be tested
    // after it.
    out.flush();
    if (!out) throw FileError(temp, "write");
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    // The message is taken first because the cleanup below reuses `ec` and would overwrite the
    // reason for the failed rename.
    const std::string why = ec.message();
    std::filesystem::remove(temp, ec);
    throw Error(kErrSettings,
                "Cannot replace the settings file \"" + path.string() + "\": " + why + ".");
  }
}

void HeadlessPropertyBag::Load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError(path, "open");
  std::ostringstream text;
  // An empty file sets the fail bit on `text`, not on `in`, so it passes the check below and loads
  // as no settings.
  text << in.rdbuf();
  if (in.bad()) throw FileError(path, "read");
  FromText(text.str(), path.string());
}

}  // namespace ostrel::headless
