// A throw-away PostgreSQL cluster for the production record's tests: initdb
// into a temporary folder, the server on a Unix socket in that folder (no TCP
// port), stopped and removed afterwards. PostgreSQL refuses to run as root;
// a test running as root starts it as the unprivileged user "nobody".
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvel::test {

class PgCluster {
 public:
  // The folder of initdb and pg_ctl; empty when the server is not installed.
  static std::string BinDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string best;
    if (fs::is_directory("/usr/lib/postgresql", ec))
      for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string bin = (version.path() / "bin").string();
        if (fs::exists(bin + "/initdb") && fs::exists(bin + "/pg_ctl") && bin > best) best = bin;
      }
    return best;
  }

  // Empty `Error()` when the cluster runs.
  PgCluster() {
    bin_ = BinDir();
    if (bin_.empty()) {
      error_ = "no PostgreSQL server";
      return;
    }
    std::string pattern = "/tmp/qpg-XXXXXX";  // short: a socket path has ~100 characters
    if (!::mkdtemp(pattern.data())) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = pattern;
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody || ::chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        error_ = "cannot hand the cluster's folder to nobody";
        return;
      }
      as_ = "runuser -u nobody -- ";
    }
    if (!Shell(bin_ + "/initdb -D " + dir_ + "/data -A trust -U postgres -E UTF8 --no-sync >" + dir_ +
               "/initdb.log 2>&1")) {
      error_ = "initdb failed";
      return;
    }
    if (!Start()) error_ = "the server did not start";
  }
  ~PgCluster() {
    if (dir_.empty()) return;
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& Error() const { return error_; }
  // A URL that reaches the cluster's database "postgres".
  std::string Url() const { return "postgresql:///postgres?host=" + dir_ + "&user=postgres"; }

  bool Start() {
    return Shell(bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w -t 60 -o \"-k " + dir_ +
                 " -c listen_addresses='' -F\" start >/dev/null 2>&1");
  }
  bool Stop() { return Shell(bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1"); }

 private:
  bool Shell(const std::string& command) const {
    const int status = std::system((as_ + "sh -c '" + Escaped(command) + "'").c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  static std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }

  std::string bin_, dir_, as_, error_;
};

}  // namespace quorvel::test

// Skips the test when no PostgreSQL server is installed; fails it when one is
// but its cluster cannot be started.
#define QUORVEL_REQUIRE_PG(cluster)                                             \
  do {                                                                          \
    if (::quorvel::test::PgCluster::BinDir().empty())                           \
      GTEST_SKIP() << "the PostgreSQL server (Debian package postgresql) is not installed"; \
    ASSERT_EQ((cluster).Error(), "");                                           \
  } while (0)
