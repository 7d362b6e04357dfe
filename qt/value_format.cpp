// Display text and typed text of field values, for editors and grids.
#include "value_format.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace ostrel::qt {
namespace {

// Turns cell values into locale text, and typed text back into Variants. KindOf classifies a
// column by its data type and declared type name, and parsing branches on that kind, while display
// branches on the cell's own type. FormatCell keeps one CellFormat per thread, whose constructor
// tests whether doubles can go through ShortestDoubleText and Localized instead of Qt. ParseText
// rewrites numbers to C form, and ParseDateTime tries the same formats the display uses.
// TypingValidator filters characters, then runs ParseText and takes its Error to mean unfinished
// input.
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

bool Declares(const ColumnInfo& column, const char* word) {
  return QString::fromStdString(column.native_type)
      .contains(QLatin1String(word), Qt::CaseInsensitive);
}

// The scale of "numeric(10,2)" or "DECIMAL(8, 3)"; -1 when the type names none.
int DeclaredScale(const ColumnInfo& column) {
  // "numeric(10,2)" gives 2. "numeric(10)" has no comma, so nothing matches and the result is -1,
  // which DecimalText takes as no padding.
  static const QRegularExpression scale(QStringLiteral(R"(\(\s*\d+\s*,\s*(\d+)\s*\))"));
  QRegularExpressionMatch m = scale.match(QString::fromStdString(column.native_type));
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString DateFormat(const QLocale& locale) {
  QString format = locale.dateFormat(QLocale::ShortFormat);
  // "dd/MM/yy" becomes "dd/MM/yyyy". The check comes first because replacing each "yy" in a
  // four-digit format would double it.
  if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), "yyyy");
  return format;
}

QString TimeFormat(const QLocale& locale, bool seconds) {
  QString format = locale.timeFormat(QLocale::ShortFormat);
  if (seconds && !format.contains(QLatin1String("ss")))
    format.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
  return format;
}

QDateTime Utc(std::int64_t micros) {
  return QDateTime::fromMSecsSinceEpoch(micros / 1000, QTimeZone::utc());
}

// Canonical decimal text ("-12.5") in the locale's form, padded to `scale`.
QString DecimalText(QString text, int scale, const QLocale& locale) {
  // For "-12.5" and scale 2, point is 3 and digits is 1, so one zero is added to give "-12.50". A
  // scale at or below the digits present changes nothing.
  int point = static_cast<int>(text.indexOf(QLatin1Char('.')));
  int digits = point < 0 ? 0 : static_cast<int>(text.size()) - point - 1;
  if (scale > digits) {
    // A whole number gets its point only when zeros follow: "7" with scale 2 becomes "7.00", but
    // with scale 0 it stays "7".
    if (point < 0) text += QLatin1Char('.');
    text += QString(scale - digits, QLatin1Char('0'));
  }
  // Symbols are swapped after the padding, because the digit count above looks for a plain '.'.
  text.replace(QLatin1Char('.'), locale.decimalPoint());
  if (text.startsWith(QLatin1Char('-'))) text.replace(0, 1, locale.negativeSign());
  return text;
}

// The locale's number text in the C form: its decimal point and minus sign
// replaced, group separators dropped.
QString CNumberText(QString text, const QLocale& locale) {
  text = text.trimmed();
  // Group separators must go before the decimal point is rewritten. Where '.' groups and ',' is
  // the decimal point, "1.234,5" becomes "1234,5" and then "1234.5"; in the other order the new
  // point would be removed as well.
  text.remove(locale.groupSeparator());
  text.replace(locale.negativeSign(), QLatin1String("-"));
  text.replace(locale.decimalPoint(), QLatin1String("."));
  return text;
}

// Quotes the text as typed, not its C form. Being noreturn, it lets callers end a catch block
// without returning a value.
[[noreturn]] void Refuse(const ColumnInfo& column, const QString& text, const char* takes) {
  throw Error(kErrDataConversion, "\"" + text.toStdString() + "\" cannot be stored in " +
                                      column.name + ": it takes " + takes + ".");
}

Variant ParseDateTime(const QString& text, const ColumnInfo& column, const QLocale& locale) {
  const QString date = DateFormat(locale);
  // A bare date is tried first and reads as midnight; the forms with minutes and with seconds
  // follow.
  for (const QString& format :
       {date, date + ' ' + TimeFormat(locale, false), date + ' ' + TimeFormat(locale, true)}) {
    QDateTime t = locale.toDateTime(text.trimmed(), format);
    if (t.isValid()) {
      // Keeps the date and clock time that were read and only changes their zone: a typed 14:30 is
      // stored as 14:30 UTC, which Text shows as 14:30 again. Without it the local offset would
      // shift the stored value.
      t.setTimeZone(QTimeZone::utc());
      return Variant(DateTime{t.toMSecsSinceEpoch() * 1000});
    }
  }
  try {
    return Variant(DateTime::Parse(text.trimmed().toStdString()));
  } catch (const Error&) {
    Refuse(column, text, KindOf(column) == ValueKind::kDate ? "a date" : "a date and time");
  }
}

}  // namespace

QString DateDisplayFormat(const QLocale& locale) {
  return DateFormat(locale);
}

QString DateTimeDisplayFormat(const QLocale& locale) {
  return DateFormat(locale) + ' ' + TimeFormat(locale, false);
}

ValueKind KindOf(const ColumnInfo& column) {
  switch (column.type) {
    case DataType::kText:
      return ValueKind::kText;
    case DataType::kInteger:
      return ValueKind::kInteger;
    case DataType::kDouble:
      return ValueKind::kDouble;
    case DataType::kDecimal:
      return ValueKind::kDecimal;
    case DataType::kBoolean:
      return ValueKind::kBoolean;
    case DataType::kDateTime:
      // "DATE" gives kDate, while "datetime" contains both words and gives kDateTime. An empty
      // declared type gives kDateTime too.
      return Declares(column, "date") && !Declares(column, "time") ? ValueKind::kDate
                                                                   : ValueKind::kDateTime;
    default:
      return ValueKind::kOther;
  }
}

bool IsNumber(ValueKind kind) {
  return kind == ValueKind::kInteger || kind == ValueKind::kDouble || kind == ValueKind::kDecimal;
}

QString FormatCell(const CellView& cell, const ColumnInfo& column, const QLocale& locale) {
  // A format asks the locale for its symbols and checks its doubles when it is
  // made: bound editors show a row's cells at every move, so one is kept for the
  // locale of the last call.
  thread_local std::unique_ptr<CellFormat> format;
  if (!format || format->Locale() != locale) format = std::make_unique<CellFormat>(locale);
  return format->Text(cell, column);
}

std::size_t ShortestDoubleText(double d, char* out) {
  if (d == 0) {  // Qt writes no sign on a negative zero
    out[0] = '0';
    return 1;
  }
  // std::to_chars chooses between the fixed and the exponent form as Qt does, by
  // length, but writes a large whole number with all its digits, where Qt writes
  // the shortest digits that read back and zeros after them.
  char* end = std::to_chars(out, out + kShortestDoubleMax, d).ptr;
  const auto length = static_cast<std::size_t>(end - out);
  // Text with a point or an exponent is already in its final form. What remains is a whole number
  // of 1e16 or more written out in full, whose tail digits are rebuilt below.
  if (std::fabs(d) < 1e16 || std::memchr(out, 'e', length) || std::memchr(out, '.', length))
    return length;
  char sci[kShortestDoubleMax];
  char* sci_end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const char* e = static_cast<const char*>(std::memchr(sci, 'e', sci_end - sci));
  std::size_t n = 0;
  // Takes the shortest digits, and a leading minus, from the scientific form. For 2^60,
  // "1.152921504606847e+18" leaves 16 digits; the fixed form has 19 characters, so three zeros
  // follow: 1152921504606847000.
  for (const char* p = sci; p < e; ++p)
    if (*p != '.') out[n++] = *p;
  // The fixed form has the same length as the exponent form or less, so the
  // zeros fit.
  while (n < length)
    out[n++] = '0';
  return n;
}

CellFormat::CellFormat(const QLocale& locale)
    : locale_(locale),
      plain_(locale),
      point_(locale.decimalPoint()),
      minus_(locale.negativeSign()),
      plus_(locale.positiveSign()),
      exponent_(locale.exponential()) {
  // The option is added to those the locale already has, so its other number options stay in
  // force.
  plain_.setNumberOptions(plain_.numberOptions() | QLocale::OmitGroupSeparator);
  c_symbols_ = point_ == QLatin1String(".") && minus_ == QLatin1String("-") &&
               plus_ == QLatin1String("+") && exponent_ == QLatin1String("e");
  c_digits_ = locale.zeroDigit() == QLatin1String("0");
  // DoubleText reads c_digits_, and through Localized c_symbols_ and the symbol strings, so all of
  // these must be set before the probes run. The probes cover a minus sign, a fraction, exponents
  // of both signs and a large whole number; one mismatch turns the fast path off for good.
  for (double probe : {-1234.5, 0.25, -3.5e-12, 1.5e20, 1e16})
    c_digits_ = c_digits_ &&
                DoubleText(probe) == plain_.toString(probe, 'g', QLocale::FloatingPointShortest);
}

QString CellFormat::Localized(std::string_view c_text) const {
  if (c_symbols_) return QString::fromLatin1(c_text.data(), static_cast<qsizetype>(c_text.size()));
  QString text;
  // The spare room is for symbols that take more than one character.
  text.reserve(static_cast<qsizetype>(c_text.size()) + 8);
  for (char ch : c_text) {
    switch (ch) {
      case '.':
        text += point_;
        break;
      case '-':
        text += minus_;
        break;
      case '+':
        text += plus_;
        break;
      case 'e':
        text += exponent_;
        break;
      default:
        text += QLatin1Char(ch);
    }
  }
  return text;
}

QString CellFormat::DoubleText(double d) const {
  if (!c_digits_) return plain_.toString(d, 'g', QLocale::FloatingPointShortest);
  char c_text[kShortestDoubleMax];
  return Localized(std::string_view(c_text, ShortestDoubleText(d, c_text)));
}

QString CellFormat::Text(const CellView& cell, const ColumnInfo& column) const {
  const QLocale& locale = locale_;
  switch (cell.type) {
    case DataType::kEmpty:
    case DataType::kNull:
      return QString();
    case DataType::kText:
      return QString::fromUtf8(cell.s.data(), static_cast<qsizetype>(cell.s.size()));
    case DataType::kInteger: {
      char c_text[24];
      // The longest 64-bit integer takes 20 characters with its sign, so the buffer cannot run
      // out.
      return Localized(std::string_view(c_text, std::to_chars(c_text, c_text + 24, cell.i).ptr));
    }
    case DataType::kDouble: {
      // Infinity and NaN are kept away from DoubleText, whose digit conversion expects a finite
      // value.
      if (!std::isfinite(cell.d)) return QString::number(cell.d);
      return DoubleText(cell.d);
    }
    case DataType::kDecimal:
      return DecimalText(QString::fromLatin1(cell.s.data(), static_cast<qsizetype>(cell.s.size())),
                         DeclaredScale(column), locale);
    case DataType::kDateTime: {
      QDateTime t = Utc(cell.i);
      // Without a declared type the value itself decides: 172'800'000'000 microseconds is exactly
      // two days, so it shows as a date alone, while one with a time of day shows both.
      const bool date_only = KindOf(column) == ValueKind::kDate ||
                             (column.native_type.empty() && cell.i % kMicrosPerDay == 0);
      if (date_only) return locale.toString(t.date(), DateFormat(locale));
      // Seconds appear only when they are not zero, so 14:30:00 is shown without them and 14:30:05
      // keeps them.
      bool seconds = t.time().second() != 0;
      return locale.toString(t, DateFormat(locale) + ' ' + TimeFormat(locale, seconds));
    }
    default:
      return QString::fromStdString(cell.ToVariant().ToText());
  }
}

Variant ParseText(const QString& text, const ColumnInfo& column, const QLocale& locale) {
  // Blank input becomes NULL before the column's kind is looked at, so this holds for text columns
  // too.
  if (text.trimmed().isEmpty()) return Variant::MakeNull();
  // Only the number cases use the C form; dates and plain text work from the text as typed.
  const QString c = CNumberText(text, locale);
  bool ok = false;
  switch (KindOf(column)) {
    case ValueKind::kInteger: {
      qlonglong value = c.toLongLong(&ok);
      if (!ok) Refuse(column, text, "a whole number");
      return Variant(std::int64_t{value});
    }
    case ValueKind::kDouble: {
      double value = c.toDouble(&ok);
      if (!ok) Refuse(column, text, "a number");
      return Variant(value);
    }
    case ValueKind::kDecimal:
      try {
        return Variant(Decimal::Parse(c.toStdString()));
      } catch (const Error&) {
        Refuse(column, text, "a number");
      }
    case ValueKind::kDate:
    case ValueKind::kDateTime:
      return ParseDateTime(text, column, locale);
    default:
      // Text, boolean and other kinds keep what was typed, with its surrounding spaces.
      return Variant(text.toStdString());
  }
}

TypingValidator::TypingValidator(const ColumnInfo& column, QObject* parent)
    : QValidator(parent), column_(column) {
  const QLocale l = locale();
  ValueKind kind = KindOf(column);
  if (IsNumber(kind)) {
    // Both the C signs and the locale's own are let through, since CNumberText accepts either
    // minus.
    allowed_ = QStringLiteral("-+") + l.negativeSign() + l.positiveSign();
    if (kind != ValueKind::kInteger) allowed_ += QStringLiteral(".") + l.decimalPoint();
    if (kind == ValueKind::kDouble) allowed_ += QStringLiteral("eE");
  } else if (kind == ValueKind::kDate || kind == ValueKind::kDateTime) {
    // What the shown form and ISO 8601 use besides digits.
    QString sample = l.toString(QDateTime(QDate(2000, 12, 31), QTime(23, 59, 58)),
                                DateFormat(l) + ' ' + TimeFormat(l, true));
    sample += l.amText() + l.pmText() + QStringLiteral("-:. TZ+");
    for (QChar ch : sample)
      if (!ch.isDigit() && !allowed_.contains(ch)) allowed_ += ch;
  }
}

QValidator::State TypingValidator::validate(QString& input, int&) const {
  // An empty set means the constructor found neither a number nor a date column, so there is
  // nothing to check.
  if (allowed_.isEmpty()) return Acceptable;
  for (QChar ch : input)
    if (!ch.isDigit() && !allowed_.contains(ch, Qt::CaseInsensitive)) return Invalid;
  try {
    // The parsed value is dropped; only success matters. A lone "-" in an integer column passes
    // the character test but does not parse, so it is Intermediate and typing can go on. Empty
    // input parses as NULL and is Acceptable.
    ParseText(input, column_, locale());
    return Acceptable;
  } catch (const Error&) {
    return Intermediate;
  }
}

}  // namespace ostrel::qt
