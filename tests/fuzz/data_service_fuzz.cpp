// Fuzz target for ostrel-server's data service behind the wire decoder: the input
// is a batch request body, sent to a data service whose one data source serves
// only the table items of a real SQLite file that also holds a table secrets, and
// a SELECT of the items with id <= 2. Any batch either applies, conflicts or fails
// with an ostrel::Error; whatever comes, secrets is untouched, no table appears or
// goes, the file stays sound, and a reply the service makes decodes. A batch whose
// id is odd goes to the SELECT, and then no row outside it changes or appears.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "data_service.h"
#include "fuzz_check.h"

namespace {

namespace wire = corvel::wire;
using ostrel::fuzz::Check;

constexpr char kScoped[] = "SELECT id, name, note FROM items WHERE id <= 2";
constexpr char kOutside[] = "SELECT * FROM items WHERE NOT (id <= 2) OR id IS NULL";

constexpr char kReset[] =
    "DELETE FROM items; INSERT INTO items VALUES (1, 'one', ''), (2, 'two', ''), (3, 'three', '');"
    "DELETE FROM ostrel_batches;";

std::string Text(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return "(cannot prepare)";
  while (sqlite3_step(stmt) == SQLITE_ROW)
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const unsigned char* v = sqlite3_column_text(stmt, c);
      out += (v ? reinterpret_cast<const char*>(v) : "NULL") + std::string("|");
    }
  sqlite3_finalize(stmt);
  return out;
}

// The SQLite file, a connection of the target's own to it, and the service.
struct World {
  World() {
    // In memory where the machine has it: every batch commits, and syncs.
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base =
        std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "ostrel-fuzz-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    const std::string file = dir + "/data.db";
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT);"
                 "CREATE TABLE secrets (id INTEGER PRIMARY KEY, v TEXT);"
                 "INSERT INTO secrets VALUES (1, 'kept');"
                 "CREATE TABLE ostrel_batches (batch_key TEXT PRIMARY KEY, request TEXT NOT "
                 "NULL, outcome BLOB NOT NULL, created BIGINT NOT NULL);"
                 "CREATE INDEX ostrel_batches_created ON ostrel_batches (created);",
                 nullptr, nullptr, nullptr);
    ostrel::server::ServerConfig config;
    config.tokens["fuzz"] = ostrel::server::HashToken("fuzz-token");
    ostrel::server::SourceConfig& source = config.sources["items"];
    source.name = "items";
    source.connect = "sqlite:" + file;
    source.tokens = {"fuzz"};
    source.listed_only = true;
    source.allowed = {"items", kScoped};
    service = std::make_unique<ostrel::server::DataService>(config);
    tables = Text(db, "SELECT name FROM sqlite_master ORDER BY name");
    sqlite3_exec(db, kReset, nullptr, nullptr, nullptr);
    outside = Text(db, kOutside);
  }
  ~World() {
    service.reset();
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  sqlite3* db = nullptr;
  std::unique_ptr<ostrel::server::DataService> service;
  std::string tables;
  std::string outside;  // the rows the scoped source does not show
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  sqlite3_exec(world.db, kReset, nullptr, nullptr, nullptr);
  wire::BatchRequest request;
  try {
    request = wire::DecodeBatchRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const ostrel::Error&) {
    return 0;
  }
  request.data_source = "items";  // reach the service's checks, not only its lookup
  const bool scoped = request.id[0] & 1;
  if (scoped) request.source = kScoped;
  try {
    const std::string reply = world.service->Batch("fuzz", request);
    (void)wire::DecodeBatchReply(reply);  // a reply of the service's own must decode
  } catch (const ostrel::Error&) {
  }
  Check(Text(world.db, "SELECT * FROM secrets") == "1|kept|", "a table outside the source");
  Check(Text(world.db, "SELECT name FROM sqlite_master ORDER BY name") == world.tables,
        "the tables of the file");
  Check(Text(world.db, "PRAGMA integrity_check") == "ok|", "the file stays sound");
  Check(!scoped || Text(world.db, kOutside) == world.outside, "rows outside the scoped source");
  return 0;
}
