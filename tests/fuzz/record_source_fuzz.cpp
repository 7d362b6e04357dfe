// Fuzz target for the SQLite sandbox of ostrel-server: the input is the text of a
// record source, opened and streamed by a data service that serves any table or
// SELECT of a real SQLite file (tables, a view, a full-text table). Whatever the
// text, the open either streams or fails with an ostrel::Error, the process
// survives, and the file's bytes are exactly what they were.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "data_service.h"
#include "fuzz_check.h"

namespace {

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct World {
  World() {
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base =
        std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "ostrel-fuzz-source-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    file = dir + "/data.db";
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note BLOB);"
                 "INSERT INTO items VALUES (1, 'one', x'00ff'), (2, 'two', NULL);"
                 "CREATE VIEW named AS SELECT id, name FROM items WHERE id > 1;"
                 "CREATE VIRTUAL TABLE notes USING fts3(body);"
                 "INSERT INTO notes VALUES ('pay the rent'), ('call one');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    bytes = Bytes(file);
    ostrel::server::ServerConfig config;
    config.max_rows = 10000;
    config.statement_timeout_seconds = 2;
    config.tokens["fuzz"] = ostrel::server::HashToken("fuzz-token");
    ostrel::server::SourceConfig& source = config.sources["any"];
    source.name = "any";
    source.connect = "sqlite:" + file;
    source.tokens = {"fuzz"};
    service = std::make_unique<ostrel::server::DataService>(config);
  }
  ~World() {
    service.reset();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  std::string file;
  std::string bytes;
  std::unique_ptr<ostrel::server::DataService> service;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool metadata : {false, true}) {
    try {
      auto opened = world.service->Open("fuzz", {"any", text, metadata});
      opened->Stream([](std::string_view) {});
    } catch (const ostrel::Error&) {
    }
  }
  ostrel::fuzz::Check(Bytes(world.file) == world.bytes, "the file's bytes");
  return 0;
}
