// Statement text for the providers; see sql_text.h.
#include "database/sql_text.h"

#include <cctype>

#include "ostrel/error.h"

namespace corvel::sql {
namespace {

// Where the quoted text or comment starting at `at` ends (just past it), or `at`
// when none starts there. An unterminated one runs to the end.
std::size_t SkipQuotedOrComment(std::string_view s, std::size_t at) {
  const char c = s[at];
  if (c == '-' && at + 1 < s.size() && s[at + 1] == '-') {
    const std::size_t eol = s.find('\n', at);
    return eol == std::string_view::npos ? s.size() : eol + 1;
  }
  if (c == '/' && at + 1 < s.size() && s[at + 1] == '*') {
    const std::size_t close = s.find("*/", at + 2);
    return close == std::string_view::npos ? s.size() : close + 2;
  }
  const char close = c == '[' ? ']' : c;
  if (c != '\'' && c != '"' && c != '`' && c != '[') return at;
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] != close) continue;
    // Only a bracketed name ends at its first closing character. For the others, 'it''s' meets a
    // quote at index 3 with another at 4, steps over both and ends at the quote at 6, giving 7.
    if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
      ++i;  // a doubled quote stands for itself
      continue;
    }
    return i + 1;
  }
  return s.size();
}

// SkipQuotedOrComment moves past quoted text and comments alike; Trimmed needs this test to keep
// the first and drop the second when they come last.
bool IsComment(std::string_view s, std::size_t at) {
  return at + 1 < s.size() &&
         ((s[at] == '-' && s[at + 1] == '-') || (s[at] == '/' && s[at + 1] == '*'));
}

// `s` without leading blanks, and without the blanks, semicolons and comments after
// its last token ("SELECT 1; -- all" is "SELECT 1").
std::string_view Trimmed(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b])))
    ++b;
  // Starting at b makes a source of nothing but blanks, semicolons and comments come out empty,
  // which SourceStatement then refuses.
  std::size_t end = b;  // just past the last token
  // In "SELECT 1; -- all" the digit at index 7 sets end to 8; the semicolon, the blank and the
  // comment move i on but leave end alone. A comment between two tokens stays, since the later
  // token moves end past it.
  for (std::size_t i = b; i < s.size();) {
    const std::size_t skip = SkipQuotedOrComment(s, i);
    if (skip > i) {
      // Quoted text is a token as a whole, so a semicolon or "--" inside it is never taken for the
      // end of the statement.
      if (!IsComment(s, i)) end = skip;
      i = skip;
    } else {
      if (!std::isspace(static_cast<unsigned char>(s[i])) && s[i] != ';') end = i + 1;
      ++i;
    }
  }
  return s.substr(b, end - b);
}

// Only s is folded to upper case, so word must be given in capitals. The character after it must
// not be a letter or digit: "select*" matches SELECT, "SELECTED" does not.
bool StartsWithWord(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != word[i]) return false;
  return s.size() == word.size() || !std::isalnum(static_cast<unsigned char>(s[word.size()]));
}

// "a, b, c" from each column's quoted base name; `fn` may wrap each one.
template <typename Fn>
std::string List(const Columns& cols, std::string_view sep, Fn fn) {
  std::string out;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i) out += sep;
    // fn gets the position as well as the quoted name, so that callers can number parameters in
    // step with the columns.
    out += fn(i, QuoteIdentifier(cols[i]->base_column));
  }
  return out;
}

// "k1 = p AND c1 IS NOT DISTINCT FROM p ..." with parameters numbered from `first`.
std::string WhereClause(const Dialect& d, const Columns& keys, const Columns& checked,
                        std::size_t first) {
  // keys must not be empty, or the text after WHERE is not a valid condition.
  std::string out = " WHERE ";
  out += List(keys, " AND ",
              [&](std::size_t i, const std::string& q) { return q + " = " + d.Param(first + i); });
  // The checked columns are numbered on from the keys: with first = 3 and two keys, the keys take
  // parameters 3 and 4 and the first checked column takes 5. Callers must bind their values in
  // that same order.
  first += keys.size();
  for (std::size_t i = 0; i < checked.size(); ++i)
    out += " AND " +
           d.NullSafeEquals(QuoteIdentifier(checked[i]->base_column), first + i, *checked[i]);
  return out;
}

}  // namespace

std::string QuoteIdentifier(std::string_view name) {
  if (name.empty()) throw ostrel::Error(ostrel::kErrInvalidArgument, "A name in SQL is empty.");
  std::string out = "\"";
  for (char c : name) {
    if (c == '\0')
      throw ostrel::Error(ostrel::kErrInvalidArgument,
                          "A table or column name holds a NUL character.");
    out += c;
    if (c == '"') out += '"';
  }
  return out + '"';
}

std::string Quote(const TableName& name) {
  std::string table = QuoteIdentifier(name.table);
  return name.schema.empty() ? table : QuoteIdentifier(name.schema) + "." + table;
}

std::string Numbered(std::string_view prefix, std::size_t n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

bool IsQuery(std::string_view source) {
  std::string_view s = Trimmed(source);
  // A query may open with parentheses, as in "(SELECT 1) UNION (SELECT 2)"; they are passed over
  // to reach its first word.
  while (!s.empty() && (s.front() == '(' || std::isspace(static_cast<unsigned char>(s.front()))))
    s.remove_prefix(1);
  return StartsWithWord(s, "SELECT") || StartsWithWord(s, "WITH") || StartsWithWord(s, "VALUES");
}

std::string SourceStatement(std::string_view source) {
  std::string_view s = Trimmed(source);
  if (s.empty())
    throw ostrel::Error(ostrel::kErrInvalidArgument,
                        "The record source is empty: set it to a table name or a SELECT.");
  // The check comes before any quoting, so a source whose first word is SELECT, WITH or VALUES is
  // run as a query and never looked up as a table name.
  if (IsQuery(s)) return std::string(s);
  return "SELECT * FROM " + QuoteIdentifier(source);
}

std::string InsertStatement(const Dialect& d, const TableName& table, const Columns& set,
                            const Columns& returning) {
  std::string out = "INSERT INTO " + Quote(table);
  // An empty column list is not valid in an INSERT, so a row with no values set takes this form,
  // which has no parameters.
  if (set.empty()) {
    out += " DEFAULT VALUES";
  } else {
    out += " (" + List(set, ", ", [](std::size_t, const std::string& q) { return q; });
    out += ") VALUES (";
    // Both lists walk set in the same order, so the n-th column named above gets parameter n.
    out += List(set, ", ", [&](std::size_t i, const std::string&) { return d.Param(i + 1); });
    out += ")";
  }
  if (!returning.empty())
    out +=
        " RETURNING " + List(returning, ", ", [](std::size_t, const std::string& q) { return q; });
  return out;
}

std::string UpdateStatement(const Dialect& d, const TableName& table, const Columns& set,
                            const Columns& keys, const Columns& checked) {
  std::string out = "UPDATE " + Quote(table) + " SET ";
  out += List(set, ", ",
              [&](std::size_t i, const std::string& q) { return q + " = " + d.Param(i + 1); });
  // SET takes the first set.size() parameters, so with two columns set and one key, the key is
  // parameter 3 and the checked columns start at 4. set must hold at least one column for the
  // statement to be valid.
  return out + WhereClause(d, keys, checked, set.size() + 1);
}

std::string DeleteStatement(const Dialect& d, const TableName& table, const Columns& keys,
                            const Columns& checked) {
  return "DELETE FROM " + Quote(table) + WhereClause(d, keys, checked, 1);
}

std::string SelectByKeyStatement(const Dialect& d, const TableName& table, const Columns& columns,
                                 const Columns& keys) {
  std::string out = "SELECT ";
  out += List(columns, ", ", [](std::size_t, const std::string& q) { return q; });
  // With no checked columns the row is found by its keys alone, whatever its other columns hold by
  // now.
  return out + " FROM " + Quote(table) + WhereClause(d, keys, {}, 1);
}

}  // namespace corvel::sql
