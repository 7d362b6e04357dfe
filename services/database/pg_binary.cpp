// Binary decoding and parameter encoding for PostgreSQL; see pg_binary.h.
#include "database/pg_binary.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "ostrel/error.h"

namespace corvel::pg {
namespace {

using ostrel::DataType;

// Converts between PostgreSQL's wire values and CellView. kTypes lists the types read in binary
// and what each is carried as; CarriedAs and TypeName look a type up there, and Decode then turns
// one value's bytes into a view. Encode goes the other way for parameters, writing text for
// everything but bytes. Views may point into the input or the caller's scratch string, so they
// last only as long as those do.
constexpr std::int64_t kEpochShiftSeconds = 946684800;  // 2000-01-01 in Unix time
constexpr std::int64_t kMicros = 1000000;

struct TypeEntry {
  TypeOid oid;
  const char* name;
  DataType carried;
};

// A type added here is reported as binary by CarriedAs, so Decode needs a case for it unless its
// binary form is plain text.
constexpr TypeEntry kTypes[] = {
    {16, "bool", DataType::kBoolean},
    {17, "bytea", DataType::kBytes},
    {18, "char", DataType::kText},
    {19, "name", DataType::kText},
    {20, "int8", DataType::kInteger},
    {21, "int2", DataType::kInteger},
    {23, "int4", DataType::kInteger},
    {25, "text", DataType::kText},
    {26, "oid", DataType::kInteger},
    {114, "json", DataType::kText},
    {142, "xml", DataType::kText},
    {700, "float4", DataType::kDouble},
    {701, "float8", DataType::kDouble},
    {1042, "bpchar", DataType::kText},
    {1043, "varchar", DataType::kText},
    {1082, "date", DataType::kDateTime},
    {1114, "timestamp", DataType::kDateTime},
    {1184, "timestamptz", DataType::kDateTime},
    {1700, "numeric", DataType::kDecimal},
    {2950, "uuid", DataType::kText},
    {3802, "jsonb", DataType::kText},
};

const TypeEntry* Find(TypeOid oid) {
  for (const TypeEntry& t : kTypes)
    if (t.oid == oid) return &t;
  return nullptr;
}

// Reads a big-endian number of 2, 4 or 8 bytes on a little-endian host; memcpy is used because p
// may not be aligned for T.
template <typename T>
T Big(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(v));
  if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(v));
  if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(v));
}

[[noreturn]] void Refuse(const char* what) {
  throw ostrel::Error(ostrel::kErrDataConversion,
                      std::string("The database holds ") + what +
                          ", which Ostrel cannot carry; filter it out or cast it in the query.");
}

// Writes a base-10000 group with its leading zeros, so 45 becomes "0045".
void Pad4(std::string& out, int group) {
  for (int div = 1000; div > 0; div /= 10)
    out += static_cast<char>('0' + (group / div) % 10);
}

// numeric: ndigits, weight, sign, dscale, then base-10000 digits.
std::string_view Numeric(const char* p, int size, std::string& out) {
  if (size < 8) Refuse("a malformed numeric value");
  int ndigits = Big<std::int16_t>(p), weight = Big<std::int16_t>(p + 2);
  std::uint16_t sign = Big<std::uint16_t>(p + 4);
  int dscale = Big<std::int16_t>(p + 6);
  // 0 is positive and 0x4000 negative; the other sign values have no digits to print.
  if (sign != 0 && sign != 0x4000) Refuse("a numeric NaN or infinity");
  if (size < 8 + 2 * ndigits) Refuse("a malformed numeric value");
  // PostgreSQL leaves out zero groups at the end, so a group outside the stored ones reads as 0; a
  // plain zero has no groups at all.
  auto digit = [&](int g) { return g >= 0 && g < ndigits ? Big<std::int16_t>(p + 8 + 2 * g) : 0; };
  out.clear();
  if (sign == 0x4000) out += '-';
  if (weight < 0) out += '0';
  // weight is the index of the last group before the point. 12345.678 comes as groups 1, 2345,
  // 6780 with weight 1 and dscale 3: the first group is written unpadded, the next padded, giving
  // "12345".
  for (int g = 0; g <= weight; ++g)
    if (g == 0)
      out += std::to_string(digit(0));
    else
      Pad4(out, digit(g));
  if (dscale > 0) {
    out += '.';
    std::size_t start = out.size();
    // Groups add four digits at a time until dscale is covered, and the resize cuts the excess:
    // "6780" becomes "678". With weight -2 the loop starts at group -1, which reads as 0 and
    // supplies the "0000" right after the point.
    for (int g = weight + 1; out.size() - start < static_cast<std::size_t>(dscale); ++g)
      Pad4(out, digit(g));
    out.resize(start + dscale);
  }
  return out;
}

std::string_view Uuid(const char* p, int size, std::string& out) {
  if (size != 16) Refuse("a malformed uuid");
  static const char* hex = "0123456789abcdef";
  out.clear();
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give the usual 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[static_cast<unsigned char>(p[i]) >> 4];
    out += hex[static_cast<unsigned char>(p[i]) & 15];
  }
  return out;
}

// The wire counts microseconds from 2000-01-01, the result from 1970-01-01; the two extreme values
// stand for plus and minus infinity.
std::int64_t Timestamp(const char* p) {
  std::int64_t v = Big<std::int64_t>(p);
  if (v == std::numeric_limits<std::int64_t>::max() ||
      v == std::numeric_limits<std::int64_t>::min())
    Refuse("an infinite date-time");
  return v + kEpochShiftSeconds * kMicros;
}

std::int64_t Date(const char* p) {
  std::int32_t days = Big<std::int32_t>(p);
  if (days == std::numeric_limits<std::int32_t>::max() ||
      days == std::numeric_limits<std::int32_t>::min())
    Refuse("an infinite date");
  // Widened before multiplying, since days * 86400 leaves 32 bits after 24855 days. Day 1,
  // 2000-01-02, gives (86400 + 946684800) * 1000000 = 946771200000000.
  return (std::int64_t{days} * 86400 + kEpochShiftSeconds) * kMicros;
}

ostrel::CellView Make(DataType t) {
  ostrel::CellView v;
  v.type = t;
  return v;
}

}  // namespace

// A type not in kTypes is carried as text, with *binary set to false to tell the caller so.
ostrel::DataType CarriedAs(TypeOid oid, bool* binary) {
  const TypeEntry* t = Find(oid);
  *binary = t != nullptr;
  return t ? t->carried : DataType::kText;
}

const char* TypeName(TypeOid oid) {
  const TypeEntry* t = Find(oid);
  return t ? t->name : "";
}

bool ComparesDirectly(const std::string& native_type) {
  // PostgreSQL has no equality operator for json and xml, though both are in kTypes.
  if (native_type == "json" || native_type == "xml") return false;
  for (const TypeEntry& t : kTypes)
    if (native_type == t.name) return true;
  return false;
}

// Only numeric and uuid are built in scratch; other text and bytes are views into p, so the caller
// must use or copy them before either buffer changes.
ostrel::CellView Decode(TypeOid oid, const char* p, int size, std::string& scratch) {
  ostrel::CellView v = Make(DataType::kText);
  switch (oid) {
    case 16:
      v = Make(DataType::kBoolean);
      v.b = size > 0 && p[0] != 0;
      break;
    case 17:
      v = Make(DataType::kBytes);
      v.s = {p, static_cast<std::size_t>(size)};
      break;
    case 20:
      v = Make(DataType::kInteger);
      v.i = Big<std::int64_t>(p);
      break;
    case 21:
      v = Make(DataType::kInteger);
      v.i = Big<std::int16_t>(p);
      break;
    case 23:
      v = Make(DataType::kInteger);
      v.i = Big<std::int32_t>(p);
      break;
    case 26:
      v = Make(DataType::kInteger);
      // Read as unsigned, so that an oid above 2147483647 does not turn negative.
      v.i = Big<std::uint32_t>(p);
      break;
    case 700:
      v = Make(DataType::kDouble);
      v.d = std::bit_cast<float>(Big<std::uint32_t>(p));
      break;
    case 701:
      v = Make(DataType::kDouble);
      v.d = std::bit_cast<double>(Big<std::uint64_t>(p));
      break;
    case 1082:
      v = Make(DataType::kDateTime);
      v.i = Date(p);
      break;
    // Both arrive as the same count, so a timestamp without a zone is taken as if it were UTC.
    case 1114:
    case 1184:
      v = Make(DataType::kDateTime);
      v.i = Timestamp(p);
      break;
    case 1700:
      v = Make(DataType::kDecimal);
      v.s = Numeric(p, size, scratch);
      break;
    case 2950:
      v.s = Uuid(p, size, scratch);
      break;
    case 3802:  // jsonb: a version byte, then the text
      v.s = size > 0 ? std::string_view(p + 1, static_cast<std::size_t>(size - 1)) : "";
      break;
    // The text types land here, as do types outside kTypes, whose bytes are passed on unchanged.
    default:
      v.s = {p, static_cast<std::size_t>(size)};
      break;
  }
  return v;
}

std::string_view Encode(const ostrel::CellView& v, std::string& scratch, bool* binary) {
  *binary = false;
  char buf[64];
  switch (v.type) {
    case DataType::kBoolean:
      return v.b ? "t" : "f";
    case DataType::kInteger: {
      // The longest 64-bit integer takes 20 characters, so buf cannot run out.
      auto r = std::to_chars(buf, buf + sizeof buf, v.i);
      return scratch.assign(buf, r.ptr);
    }
    case DataType::kDouble: {
      double d = v.d;
      // These three are spelled as PostgreSQL writes them, because to_chars would give "nan" and
      // "inf".
      if (d != d) return "NaN";
      if (d == std::numeric_limits<double>::infinity()) return "Infinity";
      if (d == -std::numeric_limits<double>::infinity()) return "-Infinity";
      // to_chars without a precision writes the shortest text that reads back as the same double.
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      return scratch.assign(buf, r.ptr);
    }
    case DataType::kDecimal:
      return scratch.assign(v.s);
    case DataType::kText:
      if (v.s.find('\0') != std::string_view::npos)
        throw ostrel::Error(ostrel::kErrDataConversion,
                            "PostgreSQL text cannot hold a NUL character; remove it or store "
                            "the value as bytes.");
      return scratch.assign(v.s);
    case DataType::kBytes:
      *binary = true;
      // Returned without a copy: the view is the caller's own data, which must live until the
      // parameter is sent.
      return v.s;
    case DataType::kDateTime:
      // The offset marks the time as UTC; without it PostgreSQL would read a timestamptz in the
      // session's time zone.
      return scratch = ostrel::DateTime{v.i}.ToString() + "+00";
    default:
      return {};
  }
}

}  // namespace corvel::pg
