/*
 * Executes bound statements on one SQLite handle and returns their rows as text. Execute prepares
 * the statement and binds its parameters, then Step walks the rows and KeepRow copies out each one
 * that the read limit admits. While the steps run, a progress handler watches the caller's
 * context, so a long statement can be stopped midway. The prepared statement lives only as long as
 * the Execute call, whereas the handle lives as long as the connection.
 */
#include "base/db/sqlite/connection.h"

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/core/text.h"

namespace loom::db {
namespace {

// How often, in steps of SQLite's machine, a running statement looks at its context.
constexpr int kStepsPerCheck = 1000;

// SQLite refuses to close a handle that still has unfinalised statements, so a Prepared must be
// gone before its connection is.
struct Releaser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

using Prepared = std::unique_ptr<sqlite3_stmt, Releaser>;

// SQLITE_TRANSIENT makes SQLite take its own copy, so `text` may be a temporary, as it is in
// BindParameter.
int BindText(sqlite3_stmt* statement, int number, std::string_view text) {
  return sqlite3_bind_text64(statement, number, text.data(), text.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
}

int BindParameter(sqlite3_stmt* statement, int number, const Value& parameter) {
  const Value::Variant& value = parameter.variant();
  if (std::holds_alternative<std::monostate>(value)) return sqlite3_bind_null(statement, number);
  if (const auto* flag = std::get_if<bool>(&value)) {
    return sqlite3_bind_int(statement, number, *flag);
  }
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    return sqlite3_bind_int64(statement, number, *integer);
  }
  if (const auto* real = std::get_if<double>(&value)) {
    return sqlite3_bind_double(statement, number, *real);
  }
  return BindText(statement, number, ToText(parameter));
}

// The cell is a view: of `number` for a real, otherwise of memory that SQLite reuses at the next
// step. The type is read first because the conversion to text may change it, and the byte count
// last because it belongs to the converted text.
Cell CellOf(sqlite3_stmt* statement, int column, std::string& number) {
  const int type = sqlite3_column_type(statement, column);
  if (type == SQLITE_NULL) return std::nullopt;
  // SQLite's own text of a real number loses digits.
  if (type == SQLITE_FLOAT) return number = ToText(sqlite3_column_double(statement, column));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return std::string_view(text, sqlite3_column_bytes(statement, column));
}

// Keeps the current row unless it passes the limit. `counted` is what the kept rows count for.
Result<bool> KeepRow(Rows& rows, sqlite3_stmt* statement, const ReadLimit& limit, size_t& counted) {
  // Too many rows just end the reading, while too many bytes are an error. With a limit of 2, the
  // third row is dropped and the first two are returned.
  if (rows.size() == limit.max_rows) return false;
  const int columns = sqlite3_column_count(statement);
  // Sized once and never grown, because cells of real numbers point into these strings.
  std::vector<std::string> numbers(columns);
  std::vector<Cell> cells;
  size_t bytes = 0;
  for (int column = 0; column < columns; ++column) {
    const Cell& cell = cells.emplace_back(CellOf(statement, column, numbers[column]));
    bytes += ReadLimit::CellBytes(rows.columns()[column], cell.value_or("").size());
  }
  // `counted` never exceeds the limit, so the subtraction cannot wrap as a sum might. With a limit
  // of 100 and 70 counted, a row of 30 is kept and one of 31 fails.
  if (bytes > limit.max_bytes - counted) return Error(kErrAnswerTooLarge);
  counted += bytes;
  for (const Cell& cell : cells) rows.AddCell(cell);
  return true;
}

class SqliteConnection : public Connection {
 public:
  Result<void> Open(const std::string& path) {
    sqlite3* db = nullptr;
    const int status = sqlite3_open(path.c_str(), &db);
    // Taken over before the status is looked at: a failed open usually still yields a handle,
    // which holds the error text and has to be closed.
    db_.reset(db);
    if (status != SQLITE_OK) return LastError();
    return {};
  }

  Result<Rows> Execute(const Context& ctx, const Statement& statement) override {
    const Prepared prepared = TRY(Prepare(statement));
    const auto interrupted = [](void* context) -> int {
      return static_cast<const Context*>(context)->Done();
    };
    sqlite3_progress_handler(db_.get(), kStepsPerCheck, interrupted, const_cast<Context*>(&ctx));
    Result<Rows> rows = Step(prepared.get(), statement.limit);
    // The handler holds a pointer to `ctx`, which may not outlive this call.
    sqlite3_progress_handler(db_.get(), 0, nullptr, nullptr);
    // An interrupted statement fails with SQLite's own error; the context's error, if it has
    // ended, is returned instead.
    if (!rows) TRY(ctx.Check());
    return rows;
  }

  // Autocommit is off while a transaction is open, so a connection left inside one is not
  // reusable.
  bool Reusable() override { return sqlite3_get_autocommit(db_.get()) != 0; }

 private:
  Error LastError() const {
    // The plain code would say only that some constraint failed, not which kind.
    const int code = sqlite3_extended_errcode(db_.get());
    const std::string text = sqlite3_errmsg(db_.get());
    if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) {
      return Error(ErrorKind::kUniqueViolation, text);
    }
    return Errorf("{}", text);
  }

  Result<Prepared> Prepare(const Statement& statement) const {
    sqlite3_stmt* handle = nullptr;
    const char* rest = nullptr;
    const int status = sqlite3_prepare_v2(db_.get(), statement.text.c_str(), -1, &handle, &rest);
    Prepared prepared(handle);
    if (status != SQLITE_OK) return LastError();
    // Blank text or a lone comment prepares to a null statement; `rest` is whatever follows the
    // first statement.
    if (!prepared || !IsBlank(rest)) return Errorf("expected exactly one statement");
    // SQLite would read an unbound mark as NULL. Bind copies text without values unchecked, so a
    // stray "?" in it is caught here.
    if (sqlite3_bind_parameter_count(handle) != std::ssize(statement.parameters)) {
      return Errorf("a mark of the statement has no value");
    }
    for (int number = 0; const Value* parameter : statement.parameters) {
      ++number;
      // SQLite takes a text whole.
      const auto* pieces = std::get_if<TextPieces>(&parameter->variant());
      const int bound = pieces ? BindText(handle, number, TRY(pieces->Whole()))
                               : BindParameter(handle, number, *parameter);
      if (bound != SQLITE_OK) return LastError();
    }
    return prepared;
  }

  // A row beyond the limit ends the statement, which the caller finalises.
  Result<Rows> Step(sqlite3_stmt* statement, const ReadLimit& limit) const {
    Rows rows;
    const int columns = sqlite3_column_count(statement);
    for (int column = 0; column < columns; ++column) {
      rows.AddColumn({sqlite3_column_name(statement, column), ColumnKind::kText});
    }
    // The difference of totals is 0 for a SELECT, where sqlite3_changes would still report the
    // previous write. It also counts rows changed by triggers.
    const int64_t changes_before = sqlite3_total_changes64(db_.get());
    size_t counted = 0;
    for (int status = sqlite3_step(statement); status != SQLITE_DONE;
         status = sqlite3_step(statement)) {
      if (status != SQLITE_ROW) return LastError();
      if (!TRY(KeepRow(rows, statement, limit, counted))) break;
    }
    rows.set_affected(sqlite3_total_changes64(db_.get()) - changes_before);
    return rows;
  }

  std::unique_ptr<sqlite3, Releaser> db_;
};

}  // namespace

Result<std::unique_ptr<Connection>> ConnectToSqlite(const std::string& path) {
  auto connection = std::make_unique<SqliteConnection>();
  TRY(connection->Open(path));
  return std::unique_ptr<Connection>(std::move(connection));
}

}  // namespace loom::db
