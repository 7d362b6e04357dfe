// Variant conversions and ordering. Every conversion that cannot be made throws
// Error(kErrDataConversion) naming both types, and the text when text did not parse.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "ostrel/error.h"
#include "ostrel/variant.h"

namespace ostrel {
namespace {

// Converts a value between the data types and orders two values. Each To method switches on the
// stored type and either returns a result or ends here, so a conversion that would lose a fraction
// or misread text fails rather than guesses. ConvertTo picks the method by target type and settles
// Empty and Null before it. Compare refuses Empty and Null, sends mixed number types to
// CompareNumbers, and otherwise needs both values to be of one type.
[[noreturn]] void CannotConvert(const Variant& v, DataType to) {
  std::string what = std::string("Cannot convert a value of type ") + DataTypeName(v.Type()) +
                     " to " + DataTypeName(to);
  if (v.Type() == DataType::kText) what += " (text \"" + v.AsText() + "\")";
  throw Error(kErrDataConversion, what + ".");
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // Changes ASCII letters only, whatever the locale, and leaves the bytes of UTF-8 characters
  // alone.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ParseInt(std::string_view s, std::int64_t& out) {
  // from_chars does not take a leading plus, so it is dropped first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be used up: "12x" parses as 12 but stops before the end, and is refused. A
  // number too large for 64 bits fails through r.ec.
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseDouble(std::string_view s, double& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A double as an integer when it is whole and in range.
bool WholeDouble(double d, std::int64_t& out) {
  // The lower bound, -2^63, is itself a valid integer, but 2^63 is one past the largest, so the
  // upper test excludes it. The largest integer cannot be the limit because it rounds up to 2^63
  // as a double.
  if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 ||
      d >= 9223372036854775808.0)
    return false;
  out = static_cast<std::int64_t>(d);
  return true;
}

// A canonical decimal as an integer when it has no non-zero fraction.
bool WholeDecimal(const std::string& text, std::int64_t& out) {
  const std::size_t dot = text.find('.');
  // "12.00" passes and gives 12, while "12.50" has a 5 after the point and is refused.
  if (dot != std::string::npos && text.find_first_not_of('0', dot + 1) != std::string::npos)
    return false;
  return ParseInt(std::string_view(text).substr(0, dot), out);
}

std::string DoubleText(double d) {
  char buf[64];
  // Gives the shortest text that reads back as the same double, so 0.1 becomes "0.1". No
  // terminator is written, hence the end pointer below.
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string HexText(const Bytes& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (std::uint8_t byte : b) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

bool IsNumber(DataType t) {
  return t == DataType::kInteger || t == DataType::kDouble || t == DataType::kDecimal;
}

// Sign (-1, 0, 1), integer digits and fraction digits of a canonical decimal.
struct DecimalParts {
  int sign;
  std::string_view whole, frac;
};

// The parts are views into text, which must outlive them. "-12.50" gives sign -1, whole "12" and
// fraction "5".
DecimalParts Split(const std::string& text) {
  std::string_view s(text);
  int sign = 1;
  if (!s.empty() && s.front() == '-') {
    sign = -1;
    s.remove_prefix(1);
  }
  const std::size_t dot = s.find('.');
  DecimalParts p{sign, s.substr(0, dot), dot == std::string_view::npos ? "" : s.substr(dot + 1)};
  // Trailing zeros go, so that 1.5 and 1.50 compare equal.
  while (!p.frac.empty() && p.frac.back() == '0')
    p.frac.remove_suffix(1);
  // Zero gets a sign of its own, so "-0.00" equals "0" and sorts between negatives and positives.
  if (p.whole == "0" && p.frac.empty()) p.sign = 0;
  return p;
}

std::strong_ordering CompareDecimals(const std::string& a, const std::string& b) {
  const DecimalParts x = Split(a), y = Split(b);
  if (x.sign != y.sign) return x.sign <=> y.sign;
  // Without leading zeros, more whole digits mean a larger number: 100 beats 99. Fractions compare
  // as text from the left, so "5" beats "45", as 0.5 beats 0.45.
  auto magnitude = x.whole.size() != y.whole.size() ? x.whole.size() <=> y.whole.size()
                   : x.whole != y.whole             ? x.whole.compare(y.whole) <=> 0
                                                    : x.frac.compare(y.frac) <=> 0;
  // Among negatives the larger magnitude is the smaller number: 2 is below 10, so -2 comes out
  // above -10.
  return x.sign < 0 ? 0 <=> magnitude : magnitude;
}

// Where long double has a 64-bit mantissa, integers stay exact here, and 9007199254740993 still
// orders above the double 9007199254740992.
long double NumberOf(const Variant& v) {
  if (v.Type() == DataType::kInteger) return static_cast<long double>(v.AsInt64());
  if (v.Type() == DataType::kDouble) return v.AsDouble();
  return std::strtold(v.AsDecimal().text.c_str(), nullptr);
}

std::strong_ordering CompareNumbers(const Variant& a, const Variant& b) {
  if (a.Type() == DataType::kInteger && b.Type() == DataType::kInteger)
    return a.AsInt64() <=> b.AsInt64();
  // Integers and decimals are compared digit by digit, with no rounding; floating point is used
  // only when one side is a double.
  if (a.Type() != DataType::kDouble && b.Type() != DataType::kDouble)
    return CompareDecimals(a.ToDecimal().text, b.ToDecimal().text);
  const long double x = NumberOf(a), y = NumberOf(b);
  // Both comparisons below are false for a NaN, which would otherwise come out equal to every
  // number.
  if (std::isnan(x) || std::isnan(y))
    throw Error(kErrDataConversion, "A NaN double has no order with other numbers.");
  return x < y   ? std::strong_ordering::less
         : y < x ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

}  // namespace

// Goes one way only: integer to double is true, double to integer false. Boolean, bytes and
// date-time are never the wider type.
bool Widens(DataType from, DataType to) {
  switch (to) {
    case DataType::kText:
      return from != DataType::kText;
    case DataType::kInteger:
      return from == DataType::kBoolean;
    case DataType::kDouble:
      return from == DataType::kBoolean || from == DataType::kInteger;
    case DataType::kDecimal:
      return from == DataType::kBoolean || from == DataType::kInteger || from == DataType::kDouble;
    default:
      return false;
  }
}

const char* DataTypeName(DataType type) {
  switch (type) {
    case DataType::kEmpty:
      return "empty";
    case DataType::kNull:
      return "null";
    case DataType::kBoolean:
      return "boolean";
    case DataType::kInteger:
      return "integer";
    case DataType::kDouble:
      return "double";
    case DataType::kDecimal:
      return "decimal";
    case DataType::kText:
      return "text";
    case DataType::kBytes:
      return "bytes";
    case DataType::kDateTime:
      return "date-time";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers that
  // warn about missing cases point here when a type is added.
  return "unknown";
}

bool Variant::ToBool() const {
  switch (Type()) {
    case DataType::kEmpty:
      return false;
    case DataType::kBoolean:
      return AsBool();
    case DataType::kInteger:
      return AsInt64() != 0;
    case DataType::kDouble:
      return AsDouble() != 0;
    case DataType::kDecimal:
      // The sign is 0 only for zero, so "0.00" is false and "0.01" true, without going through a
      // double.
      return Split(AsDecimal().text).sign != 0;
    case DataType::kText: {
      const std::string t = Lower(AsText());
      // "-1" is accepted because true converts to the integer -1. Other numbers as text, such as
      // "2", throw, although the integer 2 is true.
      if (t == "true" || t == "-1" || t == "1") return true;
      if (t == "false" || t == "0") return false;
      break;
    }
    default:
      break;
  }
  CannotConvert(*this, DataType::kBoolean);
}

std::int64_t Variant::ToInt64() const {
  std::int64_t out = 0;
  switch (Type()) {
    case DataType::kEmpty:
      return 0;
    case DataType::kBoolean:
      return AsBool() ? -1 : 0;
    case DataType::kInteger:
      return AsInt64();
    case DataType::kDouble:
      // Nothing is rounded: 3.0 gives 3, and 2.5 throws.
      if (WholeDouble(AsDouble(), out)) return out;
      break;
    case DataType::kDecimal:
      if (WholeDecimal(AsDecimal().text, out)) return out;
      break;
    case DataType::kText:
      if (ParseInt(AsText(), out)) return out;
      break;
    default:
      break;
  }
  CannotConvert(*this, DataType::kInteger);
}

std::int32_t Variant::ToInt32() const {
  const std::int64_t v = ToInt64();
  // Checked in 64 bits before the cast, so 2147483648 throws instead of wrapping to a negative
  // number.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw Error(kErrDataConversion,
                "The integer " + std::to_string(v) + " does not fit in 32 bits.");
  return static_cast<std::int32_t>(v);
}

double Variant::ToDouble() const {
  double out = 0;
  switch (Type()) {
    case DataType::kEmpty:
      return 0;
    case DataType::kBoolean:
      return AsBool() ? -1 : 0;
    case DataType::kInteger:
      // Integers beyond 2^53 may be rounded to the nearest double.
      return static_cast<double>(AsInt64());
    case DataType::kDouble:
      return AsDouble();
    case DataType::kDecimal:
      return std::strtod(AsDecimal().text.c_str(), nullptr);
    case DataType::kText:
      if (ParseDouble(AsText(), out)) return out;
      break;
    default:
      break;
  }
  CannotConvert(*this, DataType::kDouble);
}

std::string Variant::ToText() const {
  switch (Type()) {
    case DataType::kEmpty:
    case DataType::kNull:
      // Null reads as empty text here, but through ConvertTo it stays Null.
      return "";
    case DataType::kBoolean:
      return AsBool() ? "true" : "false";
    case DataType::kInteger:
      return std::to_string(AsInt64());
    case DataType::kDouble:
      return DoubleText(AsDouble());
    case DataType::kDecimal:
      return AsDecimal().text;
    case DataType::kText:
      return AsText();
    case DataType::kBytes:
      return HexText(AsBytes());
    case DataType::kDateTime:
      return AsDateTime().ToString();
  }
  CannotConvert(*this, DataType::kText);
}

Bytes Variant::ToBytes() const {
  if (Type() == DataType::kBytes) return AsBytes();
  // Takes the characters of the text as they are; hex digits are not decoded, though ToText writes
  // bytes as hex.
  if (Type() == DataType::kText) return Bytes(AsText().begin(), AsText().end());
  CannotConvert(*this, DataType::kBytes);
}

DateTime Variant::ToDateTime() const {
  if (Type() == DataType::kDateTime) return AsDateTime();
  if (Type() == DataType::kText) return DateTime::Parse(AsText());
  CannotConvert(*this, DataType::kDateTime);
}

Decimal Variant::ToDecimal() const {
  switch (Type()) {
    case DataType::kDecimal:
      return AsDecimal();
    case DataType::kInteger:
      return Decimal{std::to_string(AsInt64())};
    case DataType::kDouble:
      // Goes through the shortest text, so 0.1 becomes the decimal 0.1 and not the long binary
      // expansion. Infinities and NaN have no decimal form and throw.
      if (std::isfinite(AsDouble())) return Decimal::Parse(DoubleText(AsDouble()));
      break;
    case DataType::kText:
      try {
        return Decimal::Parse(AsText());
      } catch (const Error&) {
        // Replaces the parser's error with the common one, which names both types and quotes the
        // text.
        break;
      }
    default:
      break;
  }
  CannotConvert(*this, DataType::kDecimal);
}

Variant Variant::ConvertTo(DataType type) const {
  // Tested before Null, so converting Null to Empty gives Empty. The next line keeps Null from
  // reaching the methods below, several of which would throw.
  if (type == DataType::kEmpty) return Variant();
  if (IsNull() || type == DataType::kNull) return MakeNull();
  switch (type) {
    case DataType::kBoolean:
      return ToBool();
    case DataType::kInteger:
      return ToInt64();
    case DataType::kDouble:
      return ToDouble();
    case DataType::kDecimal:
      return ToDecimal();
    case DataType::kText:
      return ToText();
    case DataType::kBytes:
      return ToBytes();
    case DataType::kDateTime:
      return ToDateTime();
    default:
      return *this;
  }
}

std::strong_ordering Variant::Compare(const Variant& a, const Variant& b) {
  const DataType x = a.Type(), y = b.Type();
  if (x == DataType::kEmpty || x == DataType::kNull || y == DataType::kEmpty ||
      y == DataType::kNull)
    throw Error(kErrDataConversion, std::string("Cannot order a ") + DataTypeName(x) +
                                        " value against a " + DataTypeName(y) + " value.");
  // Comes before the type check so that numbers of different types can be ordered, such as the
  // integer 2 against the decimal 2.5.
  if (IsNumber(x) && IsNumber(y)) return CompareNumbers(a, b);
  if (x != y)
    throw Error(kErrDataConversion, std::string("Values of types ") + DataTypeName(x) + " and " +
                                        DataTypeName(y) + " have no order between them.");
  switch (x) {
    case DataType::kBoolean:
      // False comes before true, the reverse of their order as the numbers 0 and -1.
      return a.AsBool() <=> b.AsBool();
    case DataType::kText:
      // Compares bytes, not letters by language: "Z" comes before "a".
      return a.AsText().compare(b.AsText()) <=> 0;
    case DataType::kBytes:
      return a.AsBytes() <=> b.AsBytes();
    // Only date-times are left: numbers, Empty, Null and unequal types have been dealt with above.
    default:
      return a.AsDateTime() <=> b.AsDateTime();
  }
}

}  // namespace ostrel
