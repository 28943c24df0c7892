// One connection to the production database, SQLite or PostgreSQL, behind the
// few calls the record needs. Statements are written once, with $1, $2, ...
// parameters; every value goes in and comes out as text (NULL as nullopt).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::station {

using SqlValue = std::optional<std::string>;
using SqlRow = std::vector<SqlValue>;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // False with `error` set. Rows of a statement that returns some are
  // appended to `rows` when given.
  virtual bool Execute(const std::string& sql, const std::vector<SqlValue>& params, std::string& error,
                       std::vector<SqlRow>* rows = nullptr) = 0;
  // The statement that opens a transaction that takes the write lock at once
  // ("BEGIN IMMEDIATE" in SQLite, "BEGIN" in PostgreSQL where rows lock).
  virtual const char* BeginWrite() const = 0;
  virtual bool IsPostgres() const = 0;
};

// SQLite: creates the file when it does not exist; a file that is no SQLite
// database or is damaged is left as it is and refused.
std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path, std::string& error);
// PostgreSQL from a postgresql:// or postgres:// URL (or a libpq key=value
// string). The error never holds the password.
std::unique_ptr<SqlConnection> OpenPostgres(const std::string& url, std::string& error);

// True for the targets OpenPostgres takes.
bool IsPostgresUrl(const std::string& target);
// The target as it may be shown: a URL's password replaced by "***".
std::string RedactedTarget(const std::string& target);
// `target` with its password taken out (user:password@ and password=...), to
// be remembered: libpq finds the password again in ~/.pgpass (PGPASSFILE) or
// PGPASSWORD, so none is kept in a settings file.
std::string WithoutPassword(const std::string& target);

}  // namespace quorvel::station
