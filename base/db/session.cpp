/*
 * Runs statements either on a connection leased for one statement or, inside a transaction, on the
 * lease that copies of the session share. The public Run overloads bind their Sql; the private one
 * calls Execute, turns an empty answer into an error where a row is required, and logs. Transact
 * hands its body a copy of the session that carries the transaction, while a Scope opens and ends
 * that level. When the outermost Scope ends it empties the lease, so a session kept beyond that
 * point gets an error from Execute.
 */
#include "base/db/session.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/db/pool.h"
#include "base/db/statement.h"
#include "base/db/statement_log.h"

namespace loom::db {
namespace {

// COMMIT and ROLLBACK run on even when the caller's context ends, so that their outcome is known.
Context FinishingContext(const Context& ctx) {
  return ctx.Detached().WithTimeout(std::chrono::seconds(30));
}

}  // namespace

struct Session::Source {
  Source(std::unique_ptr<Driver> database_driver, Options settings)
      : driver(std::move(database_driver)),
        options(std::move(settings)),
        pool(*driver, options.pool) {}

  const std::unique_ptr<Driver> driver;
  const Options options;
  // Built from the driver and the options, so it is declared after them: members are made in this
  // order and destroyed in reverse.
  Pool pool;
};

struct Session::Transaction {
  std::mutex mutex;
  std::optional<Pool::Lease> lease;  // Empty once the transaction has ended.
  std::atomic<int> savepoints = 0;
};

// One level of a transaction, outermost or savepoint. Rolls back unless it was committed, also when
// an exception passes.
class Session::Scope {
 public:
  // Nested levels share the transaction's counter, so no savepoint name repeats within it: the
  // first is sp1, the next sp2, even if sp1 has ended. The context and session are held by
  // reference and must outlive the scope.
  Scope(const Context& ctx, const Session& session, bool outermost)
      : ctx_(ctx),
        session_(session),
        savepoint_(outermost ? ""
                             : fmt::format("SAVEPOINT sp{}", ++session.transaction_->savepoints)) {}
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  ~Scope() {
    // A connection on which a rollback fails is not reusable, and closing it rolls back as well.
    if (open_) (void)Finish(outermost() ? "ROLLBACK" : "ROLLBACK TO " + savepoint_);
    if (!outermost()) return;
    // The rollback has to come before this lock: Execute takes the same mutex, which a thread
    // cannot lock twice.
    const std::lock_guard lock(session_.transaction_->mutex);
    session_.transaction_->lease.reset();
  }

  Result<void> Begin() {
    TRY(session_.Run(ctx_, Expr(outermost() ? session_.dialect().begin : savepoint_)));
    open_ = true;
    return {};
  }

  Result<void> Commit() {
    // If the context has ended or COMMIT fails, `open_` stays true and the destructor rolls back.
    TRY(ctx_.Check());
    TRY(Finish(outermost() ? "COMMIT" : "RELEASE " + savepoint_));
    open_ = false;
    return {};
  }

 private:
  bool outermost() const { return savepoint_.empty(); }

  Result<Rows> Finish(std::string_view sql) const {
    return session_.Run(FinishingContext(ctx_), Expr(sql));
  }

  const Context& ctx_;
  const Session& session_;
  const std::string savepoint_;
  bool open_ = false;
};

Session::Session(std::shared_ptr<Source> source, std::shared_ptr<Transaction> transaction)
    : source_(std::move(source)), transaction_(std::move(transaction)) {}

Result<Database> Session::Open(const Context& ctx, std::unique_ptr<Driver> driver,
                               Options options) {
  const auto source = std::make_shared<Source>(std::move(driver), std::move(options));
  // make_shared cannot reach the private constructor, so it gets a Session made here to move from.
  Database database(std::make_shared<Session>(Session(source, nullptr)));
  TRY(database.HealthCheck(ctx));
  return database;
}

Result<Rows> Session::Run(const Context& ctx, const Sql& sql, bool row_required) const {
  return Run(ctx, TRY(Bind(sql, dialect())), row_required);
}

Result<Rows> Session::Run(const Context& ctx, const Sql& sql, const ReadLimit& limit) const {
  Statement statement = TRY(Bind(sql, dialect()));
  statement.limit = limit;
  return Run(ctx, std::move(statement), /*row_required=*/false);
}

Result<Rows> Session::Run(const Context& ctx, Statement statement, bool row_required) const {
  // Started before Execute, so the logged time includes waiting for a connection or for the
  // transaction's mutex.
  const auto started = std::chrono::steady_clock::now();
  Result<Rows> rows = Execute(ctx, statement);
  if (row_required && rows && rows->empty()) rows = RecordNotFound();
  LogStatement(source_->options, statement, rows, std::chrono::steady_clock::now() - started);
  return rows;
}

Result<Rows> Session::Execute(const Context& ctx, const Statement& statement) const {
  TRY(ctx.Check());
  if (!transaction_) {
    const Pool::Lease lease = TRY(source_->pool.Acquire(ctx));
    return lease.connection().Execute(ctx, statement);
  }
  const std::lock_guard lock(transaction_->mutex);
  if (!transaction_->lease) return Errorf("transaction has already been committed or rolled back");
  return transaction_->lease->connection().Execute(ctx, statement);
}

Result<void> Session::Transact(const Context& ctx, const Body& body) const {
  const auto inner = std::make_shared<Session>(*this);
  if (!in_transaction()) {
    Pool::Lease lease = TRY(source_->pool.Acquire(ctx));
    inner->transaction_ = std::make_shared<Transaction>();
    inner->transaction_->lease.emplace(std::move(lease));
  }
  // Asks this session, not `inner`, which carries a transaction in either case. An error from the
  // body returns early, and the scope's destructor then rolls back this level alone.
  Scope scope(ctx, *inner, /*outermost=*/!in_transaction());
  TRY(scope.Begin());
  TRY(body(inner));
  return scope.Commit();
}

const Driver& Session::driver() const { return *source_->driver; }

Time Session::Now() const {
  return source_->options.clock->Now().Truncate(std::chrono::microseconds(1));
}

void Session::Close() const { source_->pool.Close(); }

}  // namespace loom::db
