// The value syntax of the headless settings file: typed literals for every Variant
// type, text quoted with C-like escapes so any string fits on one line.
#include "settings_text.h"

#include <charconv>
#include <exception>

namespace ostrel::headless::settings_text {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Line breaks must be escaped because the settings file is read line by line; a raw one would cut
// the value in two. `Unquote` reverses each escape written here.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  // The bytes are taken as unsigned so that those from 0x80 up, as in UTF-8 text, pass through
  // unchanged. As negative `char` values they would count as below 0x20 and index `kHex` out of
  // range.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control characters become two hex digits: byte 0x1b is written as `\x1b`, from
        // 0x1b >> 4 = 1 and 0x1b & 15 = 11.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string EncodeDouble(double d) {
  char buf[64];
  // Without a precision, `to_chars` gives the shortest text that reads back as the same double,
  // independent of the locale; 64 characters are ample for it.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string out(buf, res.ptr);
  // The letters cover exponents, "inf" and "nan", which must not get a suffix. The double 3 comes
  // out as "3" and becomes "3.0"; otherwise `Decode` would return it as an integer.
  if (out.find_first_of(".ein") == std::string::npos) out += ".0";  // never an integer
  return out;
}

std::string EncodeBytes(const Bytes& bytes) {
  std::string hex;
  for (std::uint8_t b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return "bytes \"" + hex + "\"";
}

// Returns -1 for a character that is no hex digit. Capitals are accepted too, though `kHex` writes
// only small letters.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a quoted string that must fill `text` exactly.
bool Unquote(std::string_view text, std::string& out, std::string& why) {
  // The size test matters for a single quote character, which is both front and back but encloses
  // nothing.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    why = "text must stand in double quotes";
    return false;
  }
  out.clear();
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      why = "a double quote inside text must be written \\\"";
      return false;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    // The last character is the closing quote, so a backslash right before it has nothing to
    // escape. In `"a\"` the backslash is at index 2 and the size is 4, so 2 + 2 >= 4 rejects it.
    if (i + 2 >= text.size()) {
      why = "the text ends in a lone backslash";
      return false;
    }
    char e = text[++i];
    if (e == 'n')
      out += '\n';
    else if (e == 'r')
      out += '\r';
    else if (e == 't')
      out += '\t';
    else if (e == '"' || e == '\\')
      out += e;
    else if (e == 'x' && i + 3 < text.size() && HexDigit(text[i + 1]) >= 0 &&
             HexDigit(text[i + 2]) >= 0) {
      // With `"\x41"` the two digits give 4 * 16 + 1 = 65, the letter A. Both digits must lie
      // before the closing quote, which the bound on `i + 3` ensures.
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      why = std::string("unknown escape \\") + e;
      return false;
    }
  }
  return true;
}

// The whole text has to be consumed, so "12abc" fails although `from_chars` reads 12 from it. A
// number out of range for `T` fails as well.
template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

// Accepts an optional minus and digits, with digits required on both sides of a point: "-12.50"
// passes, while ".5", "5.", "+1" and "1e3" do not.
bool IsDecimalText(std::string_view t) {
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  std::size_t dot = t.find('.');
  std::string_view whole = t.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? "" : t.substr(dot + 1);
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return digits(whole) && (dot == std::string_view::npos || digits(frac));
}

// Turns the exception of a failed parse into the false-and-reason result the other decoders give,
// so `ParseLine` can add the file and line.
bool DecodeDateTime(const std::string& inner, Variant& value, std::string& why) {
  try {
    value = DateTime::Parse(inner);
    return true;
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  }
}

bool DecodeBytes(const std::string& hex, Variant& value, std::string& why) {
  // `why` doubles as the stop flag of the loop and as the result, so it must be empty on entry. An
  // odd length sets it here and keeps the loop from reading past the end at `i + 1`.
  if (hex.size() % 2 != 0) why = "bytes need two hex digits each";
  Bytes bytes;
  for (std::size_t i = 0; why.empty() && i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) why = "bytes must be written in hex digits";
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  value = std::move(bytes);
  return why.empty();
}

// A value written as `tag "text"`: decimal, bytes or datetime.
bool DecodeTagged(std::string_view text, Variant& value, std::string& why) {
  // `Decode` calls this only for text starting with one of the three tags and a blank, so the
  // blank is always found and a tag that is neither bytes nor datetime is a decimal.
  const std::size_t blank = text.find(' ');
  const std::string_view tag = text.substr(0, blank);
  std::string inner;
  if (!Unquote(text.substr(blank + 1), inner, why)) return false;
  if (tag == "bytes") return DecodeBytes(inner, value, why);
  if (tag == "datetime") return DecodeDateTime(inner, value, why);
  if (!IsDecimalText(inner)) {
    why = "\"" + inner + "\" is not a decimal number";
    return false;
  }
  value = Decimal{inner};
  return true;
}

}  // namespace

// Each form is one that `Decode` tells apart by its first characters or its whole text, so the
// type survives along with the value: the text "true" is quoted, the boolean is bare.
std::string Encode(const Variant& value) {
  switch (value.Type()) {
    case DataType::kEmpty:
      return "empty";
    case DataType::kNull:
      return "null";
    case DataType::kBoolean:
      return value.AsBool() ? "true" : "false";
    case DataType::kInteger:
      return std::to_string(value.AsInt64());
    case DataType::kDouble:
      return EncodeDouble(value.AsDouble());
    case DataType::kDecimal:
      return "decimal " + Quote(value.AsDecimal().text);
    case DataType::kText:
      return Quote(value.AsText());
    case DataType::kBytes:
      return EncodeBytes(value.AsBytes());
    case DataType::kDateTime:
      return "datetime " + Quote(value.AsDateTime().ToString());
  }
  return "empty";
}

// The order of the tests decides the type: integers are tried before doubles, so "3" is an integer
// and "3.0", which the integer parse does not consume fully, a double.
bool Decode(std::string_view text, Variant& value, std::string& why) {
  if (text == "empty")
    value = Variant();
  else if (text == "null")
    value = Variant::MakeNull();
  else if (text == "true" || text == "false")
    value = Variant(text == "true");
  else if (text.starts_with('"')) {
    std::string s;
    if (!Unquote(text, s, why)) return false;
    value = Variant(std::move(s));
  } else if (text.starts_with("decimal ") || text.starts_with("bytes ") ||
             text.starts_with("datetime ")) {
    return DecodeTagged(text, value, why);
  } else if (std::int64_t i = 0; ParseNumber(text, i)) {
    value = Variant(i);
  } else if (double d = 0;
             text.find_first_of(".ein") != std::string_view::npos && ParseNumber(text, d)) {
    // The double branch demands a point or one of the letters, so a whole number too large for 64
    // bits is refused rather than rounded to a double.
    value = Variant(d);
  } else {
    why = "expected text in double quotes, true, false, a number, null or empty";
    return false;
  }
  return true;
}

}  // namespace ostrel::headless::settings_text
