#include "station/record/sql_connection.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cctype>
#include <optional>
#include <regex>
#include <utility>

namespace quorvel::station {

namespace {

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close(db_); }

  bool Execute(const std::string& sql, const std::vector<SqlValue>& params, std::string& error,
               std::vector<SqlRow>* rows) override {
    // $N parameters are SQLite's ?N.
    std::string text = sql;
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '$' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) text[i] = '?';
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db_);
      return false;
    }
    for (size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (params[i]) sqlite3_bind_text(stmt, at, params[i]->c_str(), -1, SQLITE_TRANSIENT);
      else sqlite3_bind_null(stmt, at);
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (!rows) continue;
      SqlRow row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const unsigned char* v = sqlite3_column_text(stmt, c);
        row.push_back(v ? SqlValue(reinterpret_cast<const char*>(v)) : std::nullopt);
      }
      rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
  }
  const char* BeginWrite() const override { return "BEGIN IMMEDIATE"; }
  bool IsPostgres() const override { return false; }

 private:
  sqlite3* db_;
};

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
  ~PostgresConnection() override { PQfinish(conn_); }

  bool Execute(const std::string& sql, const std::vector<SqlValue>& params, std::string& error,
               std::vector<SqlRow>* rows) override {
    std::vector<const char*> values;
    for (const SqlValue& p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                    nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) {
      error = PQerrorMessage(conn_);
      while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
      if (error.empty()) error = PQresStatus(status);
    } else if (rows) {
      for (int r = 0; r < PQntuples(result); ++r) {
        SqlRow row;
        for (int c = 0; c < PQnfields(result); ++c)
          row.push_back(PQgetisnull(result, r, c) ? std::nullopt : SqlValue(PQgetvalue(result, r, c)));
        rows->push_back(std::move(row));
      }
    }
    PQclear(result);
    // A lost connection is tried once more at the next statement.
    if (!ok && PQstatus(conn_) == CONNECTION_BAD) PQreset(conn_);
    return ok;
  }
  const char* BeginWrite() const override { return "BEGIN"; }
  bool IsPostgres() const override { return true; }

 private:
  PGconn* conn_;
};

}  // namespace

std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  // Several processes share one file: a writer waits for the other's
  // transaction rather than failing at once.
  sqlite3_busy_timeout(db, 30000);
  auto connection = std::make_unique<SqliteConnection>(db);
  // SQLite reads the file on the first statement: a file that is no database
  // or is damaged is found here, before anything is written to it.
  std::vector<SqlRow> rows;
  if (!connection->Execute("PRAGMA quick_check", {}, error, &rows)) return nullptr;
  if (rows.empty() || !rows[0][0] || *rows[0][0] != "ok") {
    error = "the database is damaged" + (rows.empty() || !rows[0][0] ? std::string() : " (" + *rows[0][0] + ")");
    return nullptr;
  }
  return connection;
}

bool IsPostgresUrl(const std::string& target) {
  return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

namespace {

// Where the password of scheme://user:password@host... lies: the colon before
// it and the '@' after it; nullopt when the URL names none.
std::optional<std::pair<size_t, size_t>> UserinfoPassword(const std::string& target) {
  const size_t scheme = target.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  const size_t start = scheme + 3;
  const size_t end = target.find_first_of("/?#", start);
  const size_t at = target.rfind('@', end == std::string::npos ? target.size() : end);
  if (at == std::string::npos || at < start) return std::nullopt;
  const size_t colon = target.find(':', start);
  if (colon == std::string::npos || colon > at) return std::nullopt;
  return std::make_pair(colon, at);
}

}  // namespace

std::string RedactedTarget(const std::string& target) {
  std::string out = target;
  if (const auto pw = UserinfoPassword(out)) out.replace(pw->first + 1, pw->second - pw->first - 1, "***");
  // password=... in a query string or a key=value string.
  static const std::regex password(R"((^|[?&\s])(password\s*=\s*)('[^']*'|[^&\s]*))", std::regex::icase);
  return std::regex_replace(out, password, "$1$2***");
}

std::string WithoutPassword(const std::string& target) {
  std::string out = target;
  if (const auto pw = UserinfoPassword(out)) out.erase(pw->first, pw->second - pw->first);
  static const std::regex password(R"((^|[?&\s])password\s*=\s*('[^']*'|[^&\s]*)&?)", std::regex::icase);
  out = std::regex_replace(out, password, "$1");
  while (!out.empty() && (out.back() == '?' || out.back() == '&' || out.back() == ' ')) out.pop_back();
  return out;
}

std::unique_ptr<SqlConnection> OpenPostgres(const std::string& url, std::string& error) {
  PGconn* conn = PQconnectdb(url.c_str());
  if (!conn) {
    error = "out of memory";
    return nullptr;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    PQfinish(conn);
    return nullptr;
  }
  // Notices (e.g. "relation already exists, skipping") are not the operator's business.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  return std::make_unique<PostgresConnection>(conn);
}

}  // namespace quorvel::station
