// Values as people read them, the same in a bound line edit and in a grid: a table
// of values and column types, in two locales, each shown by both; and what is typed
// in the locale's form reads back as the value.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "ostrel/qt/binding_set.h"
#include "ostrel/qt/recordset_model.h"
#include "ostrel/recordset_internal.h"
#include "qt_binding_fixture.h"
#include "qt_test_support.h"
#include "value_format.h"

namespace ostrel::qt {
namespace {

// Builds a one-row recordset per value, shows it through a bound line edit and a grid model, and
// compares both texts with one expected string. OneValue loads the row, a FixedSource hands it to
// a container, and the edit (through a BindingSet) and the RecordsetModel both read from that
// container. Text and parsing follow the default QLocale, which is process-wide state, so it is
// set before the widgets and models are built and put back to C afterwards. The later tests load
// many rows and take what QLocale or QString writes as the expected text instead of fixed strings.
struct ValueCase {
  const char* native_type;
  DataType type;
  Variant value;
  const char* en_gb;
  const char* de_de;
};

// The declared type matters as well as the DataType: numeric(10,2) pads 2500.5 to 2500.50, while
// plain NUMERIC keeps the three decimals of 1.005. A DATE shows no time, and a TIMESTAMP drops its
// seconds when they are zero, so 9:05:00 reads 09:05. The typing test picks its row by index 3, so
// a case inserted above that one changes what it tests.
const ValueCase kCases[] = {
    {"REAL", DataType::kDouble, Variant(14164.019999999997), "14164.019999999997",
     "14164,019999999997"},
    {"REAL", DataType::kDouble, Variant(0.1 + 0.2), "0.30000000000000004", "0,30000000000000004"},
    {"REAL", DataType::kDouble, Variant(2.5), "2.5", "2,5"},
    {"numeric(10,2)", DataType::kDecimal, Variant(Decimal::Parse("2500.5")), "2500.50", "2500,50"},
    {"numeric(10,2)", DataType::kDecimal, Variant(Decimal::Parse("-7")), "-7.00", "-7,00"},
    {"NUMERIC", DataType::kDecimal, Variant(Decimal::Parse("1.005")), "1.005", "1,005"},
    {"INTEGER", DataType::kInteger, Variant(std::int64_t{-1234567}), "-1234567", "-1234567"},
    {"DATE", DataType::kDateTime, Variant(DateTime::FromCivil(2024, 1, 21)), "21/01/2024",
     "21.01.2024"},
    {"TIMESTAMP", DataType::kDateTime, Variant(DateTime::FromCivil(2024, 1, 21, 9, 5)),
     "21/01/2024 09:05", "21.01.2024 09:05"},
    {"TIMESTAMP", DataType::kDateTime, Variant(DateTime::FromCivil(2024, 1, 21, 9, 5, 30)),
     "21/01/2024 09:05:30", "21.01.2024 09:05:30"},
    {"TEXT", DataType::kText, Variant("as typed"), "as typed", "as typed"},
};

// Loading has a fixed order: a cell for the column, EndRow, then FinishLoad. The column is
// updatable so that the typing test can write through the editor.
RecordsetPtr OneValue(const ValueCase& c) {
  ColumnInfo column = test::Column("value", c.type, kFieldUpdatable | kFieldNullable);
  column.native_type = c.native_type;
  auto rs = std::make_shared<Recordset>(std::vector<ColumnInfo>{column});
  ostrel::RecordsetInternal::AppendValue(*rs, 0, c.value);
  ostrel::RecordsetInternal::EndRow(*rs);
  ostrel::RecordsetInternal::FinishLoad(*rs);
  return rs;
}

// The parameter is only a language. English without a territory means the United States in Qt,
// where the month comes first, so TerritoryOf adds the one the expected dates were written for.
class ValueFormat : public ::testing::TestWithParam<QLocale::Language> {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(GetParam(), TerritoryOf(GetParam()))); }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }
  // Any language but German falls to the United Kingdom, and the expected column is chosen the
  // same way, so a third language needs a branch in both places.
  static QLocale::Territory TerritoryOf(QLocale::Language l) {
    return l == QLocale::German ? QLocale::Germany : QLocale::UnitedKingdom;
  }
};

TEST_P(ValueFormat, EditorAndGridShowTheSameText) {
  for (const ValueCase& c : kCases) {
    const QString expected = QString::fromUtf8(GetParam() == QLocale::German ? c.de_de : c.en_gb);
    // Declaration order counts here: locals are destroyed in reverse, so the grid and the binding
    // set go before the container they were built on, and the source goes last. The line edit
    // belongs to the form and therefore outlives the set bound to it.
    test::FixedSource source(OneValue(c));
    QWidget form;
    QtContainer container(&form);
    container.setDataSource(&source);
    BindingSet set(&container);
    auto* edit = new QLineEdit(&form);
    set.bind(edit, "value");
    RecordsetModel grid(&container, "");
    // A non-fatal check, so one wrong format does not hide the results of the remaining cases; the
    // native type tells which one failed.
    EXPECT_EQ(edit->text(), expected) << c.native_type;
    EXPECT_EQ(grid.data(grid.index(0, 0)).toString(), expected) << c.native_type;
  }
}

TEST_P(ValueFormat, TextTypedInTheLocalesFormReadsBack) {
  const bool de = GetParam() == QLocale::German;
  test::FixedSource source(OneValue(kCases[3]));  // numeric(10,2)
  QWidget form;
  QtContainer container(&form);
  container.setDataSource(&source);
  BindingSet set(&container);
  auto* edit = new QLineEdit(&form);
  set.bind(edit, "value");
  form.show();
  edit->setFocus();
  // The editor already shows 2500.50 in the locale's form; selecting it makes the typed text
  // replace it instead of being inserted into it.
  edit->selectAll();
  QTest::keyClicks(edit, de ? "12,75x" : "12.75x");  // the letter is refused as typed
  // Fatal, because the checks below only mean something once the typed text has reached the
  // recordset.
  ASSERT_TRUE(set.commit());
  // The stored decimal is the same for both locales; only the editor's text differs in its
  // separator.
  EXPECT_EQ(set.recordset()->Value(0), Variant(Decimal::Parse("12.75")));
  EXPECT_EQ(edit->text(), de ? "12,75" : "12.75");
}

// The returned strings become the suffixes of the test names, which GoogleTest requires to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Locales, ValueFormat, ::testing::Values(QLocale::English, QLocale::German),
                         [](const auto& test) {
                           return test.param == QLocale::German ? std::string("de_DE")
                                                                : std::string("en_GB");
                         });

// A grid writes doubles as Qt writes them in the locale (shortest exact text, no
// group separators), also where its symbols or digits are not the C ones.
TEST(GridDoubles, ReadAsTheLocaleWritesThem) {
  // The index in this array is also the grid row, since the rows are loaded in this order. The
  // list mixes both zeros, a sum that needs 17 digits, and sizes that call for an exponent.
  const double values[] = {0,    -0.0,     2.5,    -1234.5, 1234567.125,          0.1 + 0.2,
                           1e-7, -3.5e-12, 1.5e20, 1e21,    123456789012345678.0, 1e300};
  ColumnInfo column = test::Column("value", DataType::kDouble, kFieldNullable);
  column.native_type = "REAL";
  auto rs = std::make_shared<Recordset>(std::vector<ColumnInfo>{column});
  for (double v : values) {
    ostrel::RecordsetInternal::AppendDouble(*rs, 0, v);
    ostrel::RecordsetInternal::EndRow(*rs);
  }
  ostrel::RecordsetInternal::FinishLoad(*rs);
  for (const char* name : {"C", "en_GB", "de_CH", "sv_SE", "fa_IR", "ar_EG", "he_IL", "ccp_BD"}) {
    QLocale locale(QString::fromLatin1(name));
    // The default is set before the model is made, and each locale gets a new model, so no text
    // from the previous locale can be carried over.
    QLocale::setDefault(locale);
    RecordsetModel grid;
    grid.setRecordset(rs);
    // Only this local copy drops the group separators, after the default was set. The grid still
    // sees the locale's ordinary options and has to leave the separators out itself.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    for (int row = 0; row < grid.rowCount(); ++row)
      EXPECT_EQ(grid.data(grid.index(row, 0)).toString(),
                locale.toString(values[row], 'g', QLocale::FloatingPointShortest))
          << name << " row " << row;
  }
  QLocale::setDefault(QLocale::c());
}

// Grids write a double's text themselves, in the form QString::number gives: every
// bit pattern of a double, and the kinds where a C library writes another form
// (whole numbers of 17 digits and more, the sign of zero, the edges of the range).
TEST(GridDoubles, TheirTextIsQtsForEveryKindOfDouble) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it is stored as the even
  // neighbour ending in 992. The pair 0.0001 and 0.00001 lies on either side of the point where
  // the 'g' format changes to an exponent.
  std::vector<double> values = {-0.0,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(),
                                9007199254740993.0,
                                1e16,
                                12345678901234567890.0,
                                0.0001,
                                0.00001};
  // Runs from subnormal numbers up to the top of the range. Some products overflow, such as 123
  // times 1e307, and the isfinite test leaves those out.
  for (int e = -320; e <= 308; ++e)
    for (double m : {1.0, -1.0, 1.5, 123.0, 1.0 / 3})
      if (std::isfinite(m * std::pow(10.0, e))) values.push_back(m * std::pow(10.0, e));
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 bits(20261221);
  while (values.size() < 200'000) {
    const std::uint64_t b = bits();
    double d;
    // Copying the bits reaches all exponents evenly, unlike a draw from a numeric range. About one
    // pattern in 2048 has the exponent of infinity or NaN and is skipped.
    std::memcpy(&d, &b, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
  }
  for (double d : values) {
    char text[kShortestDoubleMax];
    // The returned length marks the end of the text, so the comparison does not depend on a
    // terminating zero in the buffer.
    const std::size_t length = ShortestDoubleText(d, text);
    // Stops at the first mismatch rather than reporting up to 200,000, and prints the bits, which
    // identify the double exactly.
    ASSERT_EQ(QLatin1String(text, static_cast<qsizetype>(length)),
              QString::number(d, 'g', QLocale::FloatingPointShortest))
        << "the double with bits " << std::hex << std::bit_cast<std::uint64_t>(d);
  }
}

// Whole numbers as the locale writes them without group separators, where its
// digits are 0-9 (some minus signs are not "-").
TEST(GridIntegers, ReadAsTheLocaleWritesThem) {
  // The smallest value is here because its positive counterpart does not fit in 64 bits, so a
  // formatter that simply negates first would get it wrong.
  const std::int64_t values[] = {0,
                                 7,
                                 -7,
                                 1234567,
                                 -1234567,
                                 std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()};
  ColumnInfo column = test::Column("value", DataType::kInteger, kFieldNullable);
  auto rs = std::make_shared<Recordset>(std::vector<ColumnInfo>{column});
  for (std::int64_t v : values) {
    ostrel::RecordsetInternal::AppendInt64(*rs, 0, v);
    ostrel::RecordsetInternal::EndRow(*rs);
  }
  ostrel::RecordsetInternal::FinishLoad(*rs);
  for (const char* name : {"C", "en_GB", "de_CH", "sv_SE", "he_IL", "ar_TN"}) {
    QLocale locale(QString::fromLatin1(name));
    QLocale::setDefault(locale);
    RecordsetModel grid;
    grid.setRecordset(rs);
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    // Guards the choice of locales: if Qt's data gave one of them other digits, the test would
    // stop here with the locale's name instead of failing on the texts.
    ASSERT_EQ(locale.zeroDigit(), QLatin1String("0")) << name;
    for (int row = 0; row < grid.rowCount(); ++row)
      EXPECT_EQ(grid.data(grid.index(row, 0)).toString(),
                locale.toString(static_cast<qlonglong>(values[row])))
          << name << " row " << row;
  }
  QLocale::setDefault(QLocale::c());
}

}  // namespace
}  // namespace ostrel::qt
