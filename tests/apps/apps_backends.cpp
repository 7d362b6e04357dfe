// PostgreSQL helpers over libpq, and the ostrel-server child process.
#include "apps_backends.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace ostrel::demo {
namespace {

// Runs `sql` and returns the result (null when the connection failed).
PGresult* Run(const std::string& conninfo, const std::string& sql, std::string& error) {
  // libpq hands back a connection object even when connecting fails; it holds the message and
  // still has to be finished.
  PGconn* conn = PQconnectdb(conninfo.c_str());
  PGresult* result = nullptr;
  if (PQstatus(conn) != CONNECTION_OK)
    error = PQerrorMessage(conn);
  else
    result = PQexec(conn, sql.c_str());
  if (result && PQresultStatus(result) != PGRES_COMMAND_OK &&
      PQresultStatus(result) != PGRES_TUPLES_OK)
    error = PQresultErrorMessage(result);
  // A result outlives its connection, so the caller can read it afterwards and must clear it. The
  // error text has been copied by now.
  PQfinish(conn);
  return result;
}

}  // namespace

std::string PgConninfo() {
  std::ifstream in(OSTREL_PG_CONNINFO_FILE);
  std::string line;
  std::getline(in, line);
  return line;
}

void PgExec(const std::string& conninfo, const std::string& sql) {
  std::string error;
  // PQclear accepts the null result of a failed connection.
  PQclear(Run(conninfo, sql, error));
  EXPECT_EQ(error, "") << sql;
}

std::string PgQuery(const std::string& conninfo, const std::string& sql) {
  std::string error;
  PGresult* result = Run(conninfo, sql, error);
  std::string value = "<error>";
  // The value lives in the result, so it is copied before the clear. A query without rows also
  // gives "<error>".
  if (error.empty() && PQntuples(result) > 0) value = PQgetvalue(result, 0, 0);
  PQclear(result);
  return value;
}

ServerChild::ServerChild(const std::string& config_path) {
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(OSTREL_SERVER_PROGRAM, OSTREL_SERVER_PROGRAM, "--config", config_path.c_str(),
          static_cast<char*>(nullptr));
    // _exit leaves the test program's exit handlers and copied output buffers alone.
    _exit(127);
  }
  // With this end left open here, the read below would never see the end of input if the child
  // died early.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n')
    line += c;
  close(out[0]);
  if (auto at = line.find("http://"); at != std::string::npos) url_ = line.substr(at);
}

ServerChild::~ServerChild() {
  // kill with -1 would signal every process it may reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Reaps the child, so no zombie is left.
  waitpid(pid_, nullptr, 0);
}

}  // namespace ostrel::demo
