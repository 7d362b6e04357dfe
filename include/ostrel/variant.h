// ostrel::Variant: one value of a recordset cell or of a setting. It is empty, null,
// or holds a boolean, a 64-bit integer, a double, an exact decimal (kept as its
// canonical decimal text), UTF-8 text, bytes or a date-time. Conversions and
// comparisons that make no sense throw ostrel::Error (kErrDataConversion).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/error.h"

namespace ostrel {

// The type of a value and of a field. The numbers are Ostrel's own.
enum class DataType : std::uint8_t {
  kEmpty = 0,
  kNull = 1,
  kBoolean = 2,
  kInteger = 3,  // 64-bit signed
  kDouble = 4,
  kDecimal = 5,  // exact decimal, carried as canonical text ("-12.50")
  kText = 6,     // UTF-8
  kBytes = 7,
  kDateTime = 8,  // microseconds since 1970-01-01T00:00:00 UTC
};

const char* DataTypeName(DataType type);
// Whether a column of type `from` may widen to `to` while it loads: booleans to
// numbers, integers to doubles or decimals, doubles to decimals, anything to text.
bool Widens(DataType from, DataType to);

struct Null {
  friend bool operator==(Null, Null) = default;
};

struct DateTime {
  std::int64_t micros = 0;  // since the Unix epoch, UTC
  friend auto operator<=>(DateTime, DateTime) = default;
  // ISO 8601 "YYYY-MM-DD HH:MM:SS[.ffffff]" (UTC); parsing accepts a date alone,
  // HH:MM without seconds, a 'T' separator and a trailing 'Z' or a UTC offset
  // "+HH", "+HH:MM", "-HHMM" (converted to UTC). Throws kErrDataConversion.
  std::string ToString() const;
  static DateTime Parse(std::string_view text);
  static DateTime FromCivil(int year, int month, int day, int hour = 0, int minute = 0,
                            int second = 0, int micros = 0);
};

struct Decimal {
  std::string text;  // canonical: optional '-', digits, optional '.' and digits
  friend bool operator==(const Decimal&, const Decimal&) = default;
  // Throws kErrDataConversion when `text` is not a decimal number.
  static Decimal Parse(std::string_view text);
};

using Bytes = std::vector<std::uint8_t>;

class Variant {
 public:
  Variant() = default;  // empty
  Variant(Null) : v_(Null{}) {}
  Variant(bool b) : v_(b) {}
  Variant(int i) : v_(std::int64_t{i}) {}
  Variant(std::int64_t i) : v_(i) {}
  Variant(double d) : v_(d) {}
  Variant(Decimal d) : v_(std::move(d)) {}
  Variant(std::string s) : v_(std::move(s)) {}
  Variant(std::string_view s) : v_(std::string(s)) {}
  Variant(const char* s) : v_(std::string(s)) {}
  Variant(Bytes b) : v_(std::move(b)) {}
  Variant(DateTime t) : v_(t) {}

  static Variant MakeNull() { return Variant(Null{}); }

  // The alternatives of v_ stand in DataType order, so the index is the type.
  DataType Type() const { return static_cast<DataType>(v_.index()); }
  bool IsEmpty() const { return v_.index() == 0; }
  bool IsNull() const { return v_.index() == 1; }

  // Conversions. Each throws ostrel::Error(kErrDataConversion) with a description
  // naming both types (and the text, for unparsable text) when it cannot convert.
  // Empty and null convert to nothing but text ("") and, for empty only, false/0.
  bool ToBool() const;           // booleans, numbers (non-zero), "true"/"false"/"-1"/"1"/"0"
  std::int64_t ToInt64() const;  // integers, whole doubles, decimal/text integers, bools (-1/0)
  std::int32_t ToInt32() const;  // as ToInt64, failing outside the 32-bit range
  double ToDouble() const;
  std::string ToText() const;   // every type; bytes as lowercase hex
  Bytes ToBytes() const;        // bytes, or text as its UTF-8 bytes
  DateTime ToDateTime() const;  // date-times, or ISO text
  Decimal ToDecimal() const;    // decimals, integers, finite doubles, text

  // Converts to `type` (kEmpty/kNull give those values). Null stays null for every
  // type but kEmpty. Throws as the conversions above.
  Variant ConvertTo(DataType type) const;

  // Exact equality: same type and same value (1 and 1.0 differ; null equals null).
  // Used for baselines and optimistic checks.
  friend bool operator==(const Variant& a, const Variant& b) { return a.v_ == b.v_; }

  // Ordering for sorting and comparing values: numbers compare across integer,
  // double and decimal; text by bytes; throws kErrDataConversion for a null or empty
  // side, or for two types that have no order between them.
  static std::strong_ordering Compare(const Variant& a, const Variant& b);

  // Typed access without conversion; the caller must have checked Type().
  bool AsBool() const { return std::get<bool>(v_); }
  std::int64_t AsInt64() const { return std::get<std::int64_t>(v_); }
  double AsDouble() const { return std::get<double>(v_); }
  const Decimal& AsDecimal() const { return std::get<Decimal>(v_); }
  const std::string& AsText() const { return std::get<std::string>(v_); }
  const Bytes& AsBytes() const { return std::get<Bytes>(v_); }
  DateTime AsDateTime() const { return std::get<DateTime>(v_); }

 private:
  std::variant<std::monostate, Null, bool, std::int64_t, double, Decimal, std::string, Bytes,
               DateTime>
      v_;
};

}  // namespace ostrel
