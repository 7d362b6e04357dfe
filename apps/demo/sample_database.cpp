// Builds the demo's sample SQLite file: 250 customers and their orders, made from
// the lists below with a fixed seed (std::mt19937 gives the same sequence on every
// platform; only its raw output is used, never a std:: distribution).
#include "sample_database.h"

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>

#include "ostrel/error.h"

namespace ostrel::demo {
namespace {

// Creates a SQLite file of made-up customers and orders, and gives it its final name only once it
// is complete. EnsureSample leaves an existing file alone; otherwise Build fills a ".partial" file
// beside it in one transaction, and a rename puts it in place. Both insert functions draw from one
// Generator, so adding or moving a draw changes the rows that follow. InsertCustomers must run
// first, because InsertOrders reads the creation days it stores in `created`. SQLite errors reach
// the caller as Error through Fail.
constexpr std::array kFirstNames = {
    "Anna",   "Ben",  "Clara",  "David", "Elena", "Felix", "Grace", "Hugo",   "Ines",  "Jonas",
    "Karin",  "Liam", "Maria",  "Noah",  "Olga",  "Paul",  "Quinn", "Rosa",   "Simon", "Tara",
    "Ulrich", "Vera", "Walter", "Xenia", "Yusuf", "Zoe",   "Amir",  "Bianca", "Carl",  "Dana"};
constexpr std::array kLastNames = {"Andersen", "Becker", "Costa",   "Dubois", "Eriksen", "Fischer",
                                   "Garcia",   "Hansen", "Ivanova", "Jensen", "Keller",  "Lambert",
                                   "Moreau",   "Novak",  "Olsen",   "Petrov", "Quist",   "Romano",
                                   "Schmidt",  "Tanaka", "Urban",   "Vogel",  "Weber",   "Xu",
                                   "Young",    "Zimmer", "Bauer",   "Carter", "Dahl",    "Engel"};
struct City {
  const char* name;
  const char* area_code;
};
constexpr std::array kCities = {
    City{"Springfield", "217"}, City{"Riverside", "951"},  City{"Fairview", "615"},
    City{"Madison", "608"},     City{"Georgetown", "512"}, City{"Clinton", "319"},
    City{"Salem", "503"},       City{"Franklin", "508"},   City{"Greenville", "864"},
    City{"Bristol", "423"},     City{"Oakland", "510"},    City{"Ashland", "541"},
    City{"Burlington", "802"},  City{"Dover", "302"},      City{"Milton", "850"},
    City{"Newport", "401"},     City{"Hudson", "715"},     City{"Lexington", "859"},
    City{"Arlington", "703"},   City{"Kingston", "845"}};
constexpr std::array kStreets = {"Main Street", "Oak Avenue",    "Maple Drive",   "Cedar Lane",
                                 "Park Road",   "Elm Street",    "Lake View",     "Hill Crest",
                                 "Mill Lane",   "Station Road",  "Church Street", "River Walk",
                                 "Pine Court",  "Market Square", "Bridge Street", "Willow Way"};
struct Product {
  const char* name;
  // Whole cents keep quantity times price exact until the final division.
  int price_cents;
};
constexpr std::array kProducts = {
    Product{"Desk lamp", 3450},     Product{"Office chair", 18900},
    Product{"Notebook (A5)", 450},  Product{"Printer paper", 1299},
    Product{"Monitor 27\"", 27900}, Product{"Keyboard", 5990},
    Product{"Mouse", 2490},         Product{"Stapler", 1150},
    Product{"Whiteboard", 8900},    Product{"Coffee beans 1 kg", 1890}};
// InsertCustomers picks from this list with a literal 3, and from kStreets with a literal 16;
// change list and number together.
constexpr const char* kDomains[] = {"example.com", "example.org", "example.net"};

constexpr const char* kSchema = R"sql(
CREATE TABLE customers (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  email TEXT,
  phone TEXT,
  street TEXT,
  city TEXT,
  credit_limit DECIMAL(10,2),
  created DATE NOT NULL DEFAULT (date('now')),
  active BOOLEAN
);
CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  ordered DATE NOT NULL,
  item TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  amount DECIMAL(10,2) NOT NULL
);
CREATE INDEX orders_customer ON orders(customer_id);
)sql";

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& what) {
  throw Error(kErrProvider, "Cannot create the sample database " + path.string() + ": " + what);
}

// One open SQLite connection, closed on every path out.
class Db {
 public:
  explicit Db(const std::filesystem::path& path) : path_(path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails. The destructor does not run
      // after a throwing constructor, so the handle is closed here, once its message has been
      // copied.
      std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      Fail(path, why);
    }
  }
  ~Db() { sqlite3_close(db_); }
  void Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }
  // The caller owns the result and must finalize it, as Statement does.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr));
    return stmt;
  }
  void Step(sqlite3_stmt* stmt) {
    // Expects a statement that returns no rows: anything but SQLITE_DONE, a row included, throws.
    // The reset lets the same statement be bound and run again.
    if (sqlite3_step(stmt) != SQLITE_DONE) Check(SQLITE_ERROR);
    sqlite3_reset(stmt);
  }
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(path_, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
  }

 private:
  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

// Owns one prepared statement for repeated inserts: bind the parameters, numbered from 1, then
// Run. It must be destroyed before its Db, since sqlite3_close refuses a connection that still has
// statements.
class Statement {
 public:
  Statement(Db& db, const char* sql) : db_(db), stmt_(db.Prepare(sql)) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  void Text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text; callers pass temporaries that are gone before
    // Run.
    db_.Check(sqlite3_bind_text(stmt_, i, v.c_str(), -1, SQLITE_TRANSIENT));
  }
  void Int(int i, std::int64_t v) { db_.Check(sqlite3_bind_int64(stmt_, i, v)); }
  void Real(int i, double v) { db_.Check(sqlite3_bind_double(stmt_, i, v)); }
  void Run() { db_.Step(stmt_); }

 private:
  Db& db_;
  sqlite3_stmt* stmt_;
};

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

std::string Date(int day_number) {  // days after 2019-01-01, months kept to 28 days
  char buf[48];
  // A year here is 12 months of 28 days, 336 in all, so each result is a real calendar date. Day
  // 700 gives year 2021, month 2 (remainder 28) and day 1: 2021-02-01.
  int year = 2019 + day_number / 336, month = 1 + day_number % 336 / 28, day = 1 + day_number % 28;
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

struct Generator {
  std::mt19937 rng{20261220};
  // Gives 0 to n - 1; n must not be zero.
  std::uint32_t Pick(std::uint32_t n) { return rng() % n; }
};

// `created` is indexed by customer id, which starts at 1, hence the extra slot.
void InsertCustomers(Db& db, Generator& gen, std::array<int, kSampleCustomers + 1>& created) {
  Statement st(db,
               "INSERT INTO customers (id, name, email, phone, street, city, credit_limit, "
               "created, active) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (int id = 1; id <= kSampleCustomers; ++id) {
    std::string first = kFirstNames[gen.Pick(kFirstNames.size())];
    std::string last = kLastNames[gen.Pick(kLastNames.size())];
    const City& city = kCities[gen.Pick(kCities.size())];
    char phone[32];
    // The number runs from 100 to 9899, padded to four digits: 100 prints as 0100.
    std::snprintf(phone, sizeof phone, "(%s) 555-%04u", city.area_code, 100 + gen.Pick(9800));
    std::string street = std::to_string(1 + gen.Pick(240)) + " " + kStreets[gen.Pick(16)];
    // Days 0 to 2015, which Date turns into 2019-01-01 to 2024-12-28.
    created[id] = static_cast<int>(gen.Pick(6 * 336));
    st.Int(1, id);
    st.Text(2, first + " " + last);
    // The id keeps addresses distinct when two customers draw the same name.
    st.Text(3, Lower(first + "." + last) + std::to_string(id) + "@" + kDomains[gen.Pick(3)]);
    st.Text(4, phone);
    st.Text(5, street);
    st.Text(6, city.name);
    // From 1000 to 20000 in steps of 500.
    st.Real(7, 500.0 * (2 + gen.Pick(39)));
    st.Text(8, Date(created[id]));
    st.Int(9, gen.Pick(100) < 85 ? 1 : 0);
    st.Run();
  }
}

void InsertOrders(Db& db, Generator& gen, const std::array<int, kSampleCustomers + 1>& created) {
  Statement st(db,
               "INSERT INTO orders (customer_id, ordered, item, quantity, amount) "
               "VALUES (?, ?, ?, ?, ?)");
  for (int id = 1; id <= kSampleCustomers; ++id) {
    // Drawn once per customer: none to five orders.
    for (std::uint32_t n = gen.Pick(6); n > 0; --n) {
      const Product& product = kProducts[gen.Pick(kProducts.size())];
      int quantity = 1 + static_cast<int>(gen.Pick(12));
      // Counting from the customer's creation day means no order predates its customer.
      int day = created[id] + static_cast<int>(gen.Pick(200));
      st.Int(1, id);
      st.Text(2, Date(day < 7 * 336 ? day : 7 * 336 - 1));
      st.Text(3, product.name);
      st.Int(4, quantity);
      // Dividing by 100.0 keeps the cents: 3 desk lamps are 10350 cents, stored as 103.5.
      st.Real(5, quantity * product.price_cents / 100.0);
      st.Run();
    }
  }
}

void Build(const std::filesystem::path& path) {
  Db db(path);
  Generator gen;
  std::array<int, kSampleCustomers + 1> created{};
  // One transaction spares a disk sync per row. If a step throws, closing the connection rolls it
  // back.
  db.Exec("BEGIN");
  db.Exec(kSchema);
  InsertCustomers(db, gen, created);
  InsertOrders(db, gen, created);
  db.Exec("COMMIT");
}

}  // namespace

std::filesystem::path SamplePath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is ignored in favour of HOME.
  if (xdg && std::filesystem::path(xdg).is_absolute())
    return std::filesystem::path(xdg) / "ostrel" / "sample.db";
  const char* home = std::getenv("HOME");
  if (!home || !*home)
    throw Error(kErrSettings,
                "Cannot place the sample database: neither XDG_DATA_HOME nor HOME is set. Set "
                "one, or name a database with --connect.");
  return std::filesystem::path(home) / ".local" / "share" / "ostrel" / "sample.db";
}

bool EnsureSample(const std::filesystem::path& path) {
  std::error_code ec;
  // Only existence is checked, so the user's edits to the sample survive later runs.
  if (std::filesystem::exists(path, ec)) return false;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) Fail(path, ec.message());
  std::filesystem::path partial = path;
  partial += ".partial";
  // A leftover from an interrupted run could already hold the tables, and CREATE TABLE would then
  // fail.
  std::filesystem::remove(partial, ec);
  try {
    Build(partial);
  } catch (...) {
    // Build's connection is already closed here. The error_code form does not throw on a failed
    // removal, so the original error is the one passed on.
    std::filesystem::remove(partial, ec);
    throw;
  }
  // Both names share a folder, so this is a plain rename, and the final name never shows a
  // half-built file.
  std::filesystem::rename(partial, path, ec);
  if (ec) Fail(path, ec.message());
  return true;
}

}  // namespace ostrel::demo
