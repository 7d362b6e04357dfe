// DateTime and Decimal: the text forms of the two value types that have no native C++
// counterpart. Date-times are UTC microseconds formatted and parsed as ISO 8601;
// decimals are kept as canonical text so that no precision is ever lost.
#include <charconv>
#include <cstdio>
#include <string>

#include "ostrel/error.h"
#include "ostrel/variant.h"

namespace ostrel {
namespace {

// Turns date-time text into a microsecond count and back by way of a whole-day number.
// DateTime::Parse moves one cursor, pos, through the Read helpers and Expect; each advances it
// past what it accepted, so the order of the calls is the grammar. Ranges are checked once the
// whole text has been read, and only then does FromCivil build the count and the zone offset come
// off. ToString goes the other way through CivilFromDays. Decimal::Parse is separate: it splits
// the text into whole and fraction digits and rebuilds it without doing arithmetic.
constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end of a year. No month length then depends on leap years.
  y -= m <= 2;
  // Division in C++ truncates toward zero, so a negative year is shifted by 399 first to round
  // down. That keeps yoe within 0..399 and makes the cast to unsigned valid.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy
  // 306 and doe 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// Inverse of DaysFromCivil, with the same March-based year and the same rounding down for negative
// input. The two must change together, or a date would not survive Parse followed by ToString.
Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day of the era before dividing by 365. Day 0 has doe 135080, so
  // (135080 - 92 + 3 - 0) / 365 gives year 369 of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February. For those two the
  // return line adds the year back that the March count had taken off.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool IsLeap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1..12, since it indexes the table unchecked.
unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

[[noreturn]] void BadDateTime(std::string_view text) {
  throw Error(kErrDataConversion,
              "Cannot convert text \"" + std::string(text) +
                  "\" to a date-time: use the form YYYY-MM-DD[ HH:MM[:SS[.ffffff]]][Z].");
}

// Reads exactly `width` digits at `pos`; false when they are not all digits.
bool ReadDigits(std::string_view t, std::size_t& pos, std::size_t width, int& out) {
  // pos moves only when all the digits were read, so a failed call leaves the cursor where it was.
  if (pos + width > t.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = t[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += width;
  return true;
}

bool Expect(std::string_view t, std::size_t& pos, char c) {
  if (pos >= t.size() || t[pos] != c) return false;
  ++pos;
  return true;
}

// Reads ".f{1,6}" at pos (if present) into microseconds.
bool ReadFraction(std::string_view t, std::size_t& pos, int& micros) {
  micros = 0;
  if (pos >= t.size() || t[pos] != '.') return true;
  ++pos;
  int digits = 0;
  while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
    // A seventh digit is refused rather than rounded or dropped.
    if (++digits > 6) return false;
    micros = micros * 10 + (t[pos++] - '0');
  }
  // Scales a short fraction up to microseconds: ".5" reads as 5 with one digit and becomes 500000.
  // A lone point has no digits and fails at the return.
  for (int i = digits; i < 6; ++i)
    micros *= 10;
  return digits > 0;
}

// Reads "Z", "+HH", "+HH:MM" or "+HHMM" (or '-') into an offset east of UTC, in minutes.
bool ReadZone(std::string_view t, std::size_t& pos, int& offset_minutes) {
  offset_minutes = 0;
  // Text that ends without a zone counts as UTC, offset 0.
  if (pos == t.size()) return true;
  if (t[pos] == 'Z' || t[pos] == 'z') return ++pos == t.size();
  if (t[pos] != '+' && t[pos] != '-') return false;
  const int sign = t[pos++] == '-' ? -1 : 1;
  int hours = 0, minutes = 0;
  if (!ReadDigits(t, pos, 2, hours)) return false;
  if (pos < t.size()) {
    // The result is ignored because the colon is optional. Once anything follows the hours,
    // though, two minute digits must come, so "+05:" fails.
    Expect(t, pos, ':');
    if (!ReadDigits(t, pos, 2, minutes)) return false;
  }
  // The sign covers hours and minutes together: "-03:30" gives -210, not -150.
  offset_minutes = sign * (hours * 60 + minutes);
  return pos == t.size() && hours < 24 && minutes < 60;
}

}  // namespace

DateTime DateTime::FromCivil(int year, int month, int day, int hour, int minute, int second,
                             int micros) {
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Widened to 64 bits before multiplying. Nothing here checks ranges; Parse does so before it
  // calls.
  const std::int64_t secs = static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second;
  return DateTime{days * kMicrosPerDay + secs * kMicrosPerSecond + micros};
}

std::string DateTime::ToString() const {
  std::int64_t days = micros / kMicrosPerDay;
  std::int64_t rest = micros % kMicrosPerDay;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest. Borrowing a day
  // corrects it: -1 microsecond becomes day -1 with 86399999999 left, printed as 1969-12-31
  // 23:59:59.999999.
  if (rest < 0) {
    rest += kMicrosPerDay;
    --days;
  }
  const Civil c = CivilFromDays(days);
  const std::int64_t secs = rest / kMicrosPerSecond;
  const std::int64_t frac = rest % kMicrosPerSecond;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld",
                        static_cast<long long>(c.year), c.month, c.day,
                        static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                        static_cast<long long>(secs % 60));
  // The fraction appears only when it isn't zero, and then with six digits, a form ReadFraction
  // accepts.
  if (frac != 0)
    n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", static_cast<long long>(frac));
  return std::string(buf, static_cast<std::size_t>(n));
}

DateTime DateTime::Parse(std::string_view t) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0, zone = 0;
  if (!ReadDigits(t, pos, 4, year) || !Expect(t, pos, '-') || !ReadDigits(t, pos, 2, month) ||
      !Expect(t, pos, '-') || !ReadDigits(t, pos, 2, day))
    BadDateTime(t);
  if (pos < t.size() && (t[pos] == ' ' || t[pos] == 'T' || t[pos] == 't')) {
    ++pos;
    if (!ReadDigits(t, pos, 2, hour) || !Expect(t, pos, ':') || !ReadDigits(t, pos, 2, minute))
      BadDateTime(t);
    // Seconds are optional, and a fraction is read only after seconds. The colon has been seen but
    // not consumed, so Expect takes it here.
    if (pos < t.size() && t[pos] == ':' &&
        (!Expect(t, pos, ':') || !ReadDigits(t, pos, 2, second) || !ReadFraction(t, pos, micros)))
      BadDateTime(t);
  }
  if (!ReadZone(t, pos, zone)) BadDateTime(t);
  // The order matters: the month is tested first, so DaysInMonth never indexes outside its table.
  // Second 60 is refused.
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > DaysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59)
    BadDateTime(t);
  DateTime result = FromCivil(year, month, day, hour, minute, second, micros);
  // The offset is east of UTC, so it is subtracted: 12:00+02:00 is stored as 10:00.
  result.micros -= static_cast<std::int64_t>(zone) * 60 * kMicrosPerSecond;
  return result;
}

Decimal Decimal::Parse(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  std::string whole, frac;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
    whole += text[pos++];
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
      frac += text[pos++];
  }
  // Either side of the point may be missing but not both, so ".5" and "5." pass while "." and "-"
  // fail. Leftover text such as an exponent fails too.
  if (pos != text.size() || (whole.empty() && frac.empty()))
    throw Error(kErrDataConversion, "Cannot convert text \"" + std::string(text) +
                                        "\" to a decimal: use digits with an optional sign "
                                        "and decimal point, such as -12.50.");
  const std::size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  // A zero value loses its minus sign, so "-0.00" becomes "0.00".
  const bool zero = whole == "0" && frac.find_first_not_of('0') == std::string::npos;
  Decimal d;
  // Leading zeros are gone but fraction zeros stay: "-007.50" becomes "-7.50", and "5." becomes
  // "5".
  d.text = (negative && !zero ? "-" : "") + whole + (frac.empty() ? "" : "." + frac);
  return d;
}

}  // namespace ostrel
