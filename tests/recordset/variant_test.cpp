// Variant conversions, comparisons, and the text forms of date-times and decimals.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/variant.h"

namespace ostrel {
namespace {

// One row of the conversion table. Rows that should succeed leave out the last member, which stays
// false. When it is true the loop never reads the expected value, so `{}` there is only a filler.
struct ConvertCase {
  Variant from;
  DataType to;
  Variant expected;  // Empty here with fails = true means "throws"
  bool fails = false;
};

// Puts the type name in front because text alone is ambiguous: Variant("1") and Variant(1) read
// the same, and NULL has empty text.
std::string Show(const Variant& v) {
  return std::string(DataTypeName(v.Type())) + " " + v.ToText();
}

TEST(VariantConvert, Table) {
  // Conversions that would lose something must throw instead of rounding: 3.0 and 12.00 become
  // integers, 3.5 and 12.50 do not. True becomes -1 as an integer. NULL stays NULL for an integer
  // target, while an empty value turns into 0 or "".
  const std::vector<ConvertCase> cases = {
      {Variant(true), DataType::kInteger, Variant(-1)},
      {Variant(0), DataType::kBoolean, Variant(false)},
      {Variant("TRUE"), DataType::kBoolean, Variant(true)},
      {Variant("-1"), DataType::kBoolean, Variant(true)},
      {Variant("yes"), DataType::kBoolean, {}, true},
      {Variant(3.0), DataType::kInteger, Variant(3)},
      {Variant(3.5), DataType::kInteger, {}, true},
      {Variant(1e30), DataType::kInteger, {}, true},
      {Variant("42"), DataType::kInteger, Variant(42)},
      {Variant("+42"), DataType::kInteger, Variant(42)},
      {Variant("42x"), DataType::kInteger, {}, true},
      {Variant(""), DataType::kInteger, {}, true},
      {Variant(Decimal{"12.00"}), DataType::kInteger, Variant(12)},
      {Variant(Decimal{"12.50"}), DataType::kInteger, {}, true},
      {Variant("2.5"), DataType::kDouble, Variant(2.5)},
      {Variant(Decimal{"-0.25"}), DataType::kDouble, Variant(-0.25)},
      {Variant(7), DataType::kDecimal, Variant(Decimal{"7"})},
      {Variant("007.50"), DataType::kDecimal, Variant(Decimal{"7.50"})},
      {Variant(0.5), DataType::kDecimal, Variant(Decimal{"0.5"})},
      {Variant("1e5"), DataType::kDecimal, {}, true},
      {Variant(0.1), DataType::kText, Variant("0.1")},
      {Variant(Bytes{0x0a, 0xff}), DataType::kText, Variant("0aff")},
      {Variant(DateTime::FromCivil(2024, 2, 29, 13, 5, 9, 120)), DataType::kText,
       Variant("2024-02-29 13:05:09.000120")},
      {Variant("2024-02-29T13:05:09Z"), DataType::kDateTime,
       Variant(DateTime::FromCivil(2024, 2, 29, 13, 5, 9))},
      {Variant("2023-02-29"), DataType::kDateTime, {}, true},
      {Variant("ab"), DataType::kBytes, Variant(Bytes{'a', 'b'})},
      {Variant(5), DataType::kBytes, {}, true},
      {Variant(5), DataType::kDateTime, {}, true},
      {Variant::MakeNull(), DataType::kInteger, Variant::MakeNull()},
      {Variant::MakeNull(), DataType::kEmpty, Variant()},
      {Variant(), DataType::kInteger, Variant(0)},
      {Variant(), DataType::kText, Variant("")},
      {Variant(), DataType::kDateTime, {}, true},
  };
  for (const ConvertCase& c : cases) {
    // All rows share the assertions below, so the trace is what tells which row failed.
    SCOPED_TRACE(Show(c.from) + " -> " + DataTypeName(c.to));
    if (c.fails) {
      // Caught by hand, since EXPECT_THROW would not show the error's number and description.
      // ADD_FAILURE does not throw, so control still reaches the `continue`.
      try {
        c.from.ConvertTo(c.to);
        ADD_FAILURE() << "converted";
      } catch (const Error& e) {
        EXPECT_EQ(e.Number(), kErrDataConversion);
        EXPECT_NE(e.Description().find(DataTypeName(c.to)), std::string::npos) << e.Description();
      }
      continue;
    }
    // Equality is exact, so this checks the resulting type as well as the value: a double 3.0 left
    // unconverted would not equal Variant(3).
    EXPECT_EQ(c.from.ConvertTo(c.to), c.expected);
  }
}

TEST(VariantConvert, NullConvertsOnlyToTextAndInt32ChecksItsRange) {
  EXPECT_EQ(Variant::MakeNull().ToText(), "");
  // ConvertTo can hand back a NULL Variant, but these return a plain integer or bool, which has no
  // way to express NULL, so they throw.
  EXPECT_THROW(Variant::MakeNull().ToInt64(), Error);
  EXPECT_THROW(Variant::MakeNull().ToBool(), Error);
  EXPECT_EQ(Variant(std::int64_t{2147483647}).ToInt32(), 2147483647);
  // One past the largest 32-bit value; it must throw and not wrap around to a negative number.
  EXPECT_THROW(Variant(std::int64_t{2147483648}).ToInt32(), Error);
}

TEST(VariantCompare, NumbersAcrossTypesAndErrorsForUnorderedPairs) {
  const auto cmp = [](const Variant& a, const Variant& b) { return Variant::Compare(a, b); };
  EXPECT_EQ(cmp(Variant(1), Variant(1.0)), std::strong_ordering::equal);
  EXPECT_FALSE(Variant(1) == Variant(1.0));  // exact equality keeps the types apart
  EXPECT_EQ(cmp(Variant(2), Variant(Decimal{"1.99"})), std::strong_ordering::greater);
  // The fractions differ in length, so digits must be lined up first: -2.50 is below -2.45, while
  // comparing bare 25 with 245 would give the opposite answer.
  EXPECT_EQ(cmp(Variant(Decimal{"-2.5"}), Variant(Decimal{"-2.45"})), std::strong_ordering::less);
  // Comparing as text would put "10" before "9.999".
  EXPECT_EQ(cmp(Variant(Decimal{"10"}), Variant(Decimal{"9.999"})), std::strong_ordering::greater);
  EXPECT_EQ(cmp(Variant(Decimal{"1.50"}), Variant(Decimal{"1.5"})), std::strong_ordering::equal);
  // The integer is 2^53 + 1, which a double cannot hold. Converting it to double would round it to
  // 9007199254740992 and make the two look equal.
  EXPECT_EQ(cmp(Variant(std::int64_t{9007199254740993}), Variant(9007199254740992.0)),
            std::strong_ordering::greater);
  EXPECT_EQ(cmp(Variant("B"), Variant("a")), std::strong_ordering::less);  // by bytes
  EXPECT_EQ(cmp(Variant(DateTime{5}), Variant(DateTime{6})), std::strong_ordering::less);
  // Compare does not convert to make a pair fit: text "1" against 1 throws although ConvertTo
  // would parse it, and an empty value is not taken as 0. NaN has no place in a strong ordering.
  for (const auto& [a, b] :
       std::vector<std::pair<Variant, Variant>>{{Variant::MakeNull(), Variant(1)},
                                                {Variant(1), Variant()},
                                                {Variant("1"), Variant(1)},
                                                {Variant(true), Variant(DateTime{})},
                                                {Variant(std::nan("")), Variant(1)}}) {
    try {
      cmp(a, b);
      ADD_FAILURE() << Show(a) << " vs " << Show(b);
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), kErrDataConversion);
    }
  }
}

TEST(DateTimeText, RoundTripsAndAcceptsZones) {
  for (const char* text : {"1970-01-01 00:00:00", "1969-12-31 23:59:59.999999",
                           "2000-02-29 12:00:00.5", "0001-01-01 00:00:00", "9999-12-31 23:59:59"}) {
    SCOPED_TRACE(text);
    const DateTime t = DateTime::Parse(text);
    // Compares values, not text, because printing may lengthen the fraction: ".5" comes back as
    // ".500000".
    EXPECT_EQ(DateTime::Parse(t.ToString()), t);
  }
  // Micros count from 1970-01-01 and go negative before it: one day back is -86400000000, plus
  // 86399999999 within that day, gives -1.
  EXPECT_EQ(DateTime::Parse("1969-12-31 23:59:59.999999").micros, -1);
  EXPECT_EQ(DateTime::Parse("2000-02-29 12:00:00.5").ToString(), "2000-02-29 12:00:00.500000");
  EXPECT_EQ(DateTime::Parse("2024-05-01"), DateTime::FromCivil(2024, 5, 1));
  // The offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00.
  EXPECT_EQ(DateTime::Parse("2024-05-01 10:00+02:00"), DateTime::FromCivil(2024, 5, 1, 8));
  EXPECT_EQ(DateTime::Parse("2024-05-01 10:00:00+00"), DateTime::FromCivil(2024, 5, 1, 10));
  // Each entry breaks one rule, among them two-digit fields, hours below 24, one to six fraction
  // digits, and nothing left over at the end.
  for (const char* bad : {"2024-13-01", "2024-05-01 24:00", "2024-5-1", "2024-05-01 10:00:00.",
                          "2024-05-01 10:00:00.1234567", "2024-05-01x", "2024-05-01 10:00+2"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(DateTime::Parse(bad), Error);
  }
}

TEST(DecimalText, ParsesToCanonicalText) {
  EXPECT_EQ(Decimal::Parse("-012.50").text, "-12.50");
  EXPECT_EQ(Decimal::Parse("+.5").text, "0.5");
  // Zero loses its minus sign but keeps its decimals; trailing zeros survive parsing, as in -12.50
  // above.
  EXPECT_EQ(Decimal::Parse("-0.00").text, "0.00");
  EXPECT_EQ(Decimal::Parse("5.").text, "5");
  // A digit is needed on at least one side of the point, so "." fails where "+.5" and "5." pass.
  // Leading spaces are not skipped.
  for (const char* bad : {"", "-", ".", "1.2.3", "1,5", " 1"})
    EXPECT_THROW(Decimal::Parse(bad), Error);
}

}  // namespace
}  // namespace ostrel
