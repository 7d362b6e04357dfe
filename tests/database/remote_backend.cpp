// The remote backends of the corvel::Database suite: an SQLite file or a
// PostgreSQL schema behind a real ostrel-server on a loopback port, reached with
// Server = the server's address and Connect = its data source "suite". The token
// travels through the environment variable OSTREL_TOKEN, as a deployed client's
// would.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "backend.h"
#include "server_process.h"

namespace ostrel::test {
namespace {

constexpr const char* kSuiteToken = "database-suite-token";

class RemoteBackend : public Backend {
 public:
  explicit RemoteBackend(std::unique_ptr<Backend> inner) : inner_(std::move(inner)) {
    char pattern[] = "/tmp/ostrel-remote-suite.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string config =
        "[server]\nport = 0\n[token suite]\nsha256 = " + Sha256Hex(kSuiteToken) +
        "\n[source suite]\nconnect = " + inner_->Connect() +
        "\ntokens = suite\n"
        // The test cluster's role is its superuser.
        "allow_privileged_role = yes\n";
    if (!server_.Start(dir_, config)) throw std::runtime_error(server_.Error());
    setenv("OSTREL_TOKEN", kSuiteToken, 1);
  }
  ~RemoteBackend() override {
    unsetenv("OSTREL_TOKEN");
    server_.Stop();
    std::filesystem::remove_all(dir_);
  }
  std::string Server() const override { return server_.Url(); }
  std::string Connect() const override { return "suite"; }
  void Exec(const std::string& sql) override { inner_->Exec(sql); }
  std::string Query(const std::string& sql) override { return inner_->Query(sql); }
  std::string AutoKey() const override { return inner_->AutoKey(); }
  std::string BlobType() const override { return inner_->BlobType(); }

 private:
  std::unique_ptr<Backend> inner_;
  std::string dir_;
  ServerProcess server_;
};

}  // namespace

std::unique_ptr<Backend> MakeRemoteSqliteBackend() {
  return std::make_unique<RemoteBackend>(MakeSqliteBackend());
}
std::unique_ptr<Backend> MakeRemotePostgresBackend() {
  return std::make_unique<RemoteBackend>(MakePostgresBackend());
}

}  // namespace ostrel::test
