// How a field's value reads on screen, the same in bound editors and in grids: text
// as it is; whole numbers without group separators; doubles in their shortest text
// that reads back exactly; decimals with the column's scale (a value is never cut);
// dates and times in the locale's short format with a four-digit year, a date
// column (declared DATE) without its time. The locale's decimal point and minus
// sign are used throughout, so what is shown reads back through ParseText.
//
// ParseText reads what the user typed for a column: numbers in the locale's form or
// in the C form, dates and times in the shown form or ISO 8601. TypingValidator
// refuses, as it is typed, a character that cannot be part of such a value.
#pragma once

#include <QLocale>
#include <QString>
#include <QValidator>
#include <string_view>

#include "ostrel/recordset.h"

namespace ostrel::qt {

enum class ValueKind { kText, kInteger, kDouble, kDecimal, kDate, kDateTime, kBoolean, kOther };
ValueKind KindOf(const ColumnInfo& column);
bool IsNumber(ValueKind kind);

// The display format of date and date-time values ("dd/MM/yyyy", "dd/MM/yyyy HH:mm").
QString DateDisplayFormat(const QLocale& locale = QLocale());
QString DateTimeDisplayFormat(const QLocale& locale = QLocale());

QString FormatCell(const CellView& cell, const ColumnInfo& column,
                   const QLocale& locale = QLocale());

// FormatCell for many cells in one locale, as a grid shows them: making a QLocale
// takes a lock and a look at the system's settings, so a grid keeps one.
class CellFormat {
 public:
  explicit CellFormat(const QLocale& locale = QLocale());
  QString Text(const CellView& cell, const ColumnInfo& column) const;
  const QLocale& Locale() const { return locale_; }

 private:
  QString DoubleText(double d) const;
  // C number text (digits and . - + e) with the locale's symbols put in.
  QString Localized(std::string_view c_text) const;

  QLocale locale_;
  QLocale plain_;  // the same without group separators, for doubles
  // Doubles as C text with the locale's symbols put in: the same text as plain_
  // gives (checked when made), without its asking the system locale for every
  // symbol of every number. Off for locales with other digits than 0-9.
  bool c_digits_ = false;
  bool c_symbols_ = false;  // the locale writes . - + e as C does
  QString point_, minus_, plus_, exponent_;
};

// The shortest text that reads back as `d` (finite), in the form that
// QString::number(d, 'g', QLocale::FloatingPointShortest) writes it. Returns its
// length; `out` takes at least kShortestDoubleMax characters.
constexpr std::size_t kShortestDoubleMax = 32;
std::size_t ShortestDoubleText(double d, char* out);
// Throws kErrDataConversion with a description that names the column and says what
// it takes. Empty text is NULL.
Variant ParseText(const QString& text, const ColumnInfo& column, const QLocale& locale = QLocale());

// For number and date columns; other kinds take any text.
class TypingValidator : public QValidator {
 public:
  TypingValidator(const ColumnInfo& column, QObject* parent);
  State validate(QString& input, int& pos) const override;

 private:
  ColumnInfo column_;
  QString allowed_;  // characters besides digits
};

}  // namespace ostrel::qt
