#include "base/db/postgres/connection.h"

#include <libpq-fe.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/core/text.h"
#include "base/db/postgres/socket_waiter.h"
#include "base/db/postgres/wire.h"

namespace loom::db {
namespace {

using Until = SocketWaiter::Until;

// How long the server gets to stop a statement before its connection is given up.
constexpr auto kCancelGrace = std::chrono::seconds(1);

// libpq keeps its buffers as large as the longest message that passed through them, for as long as
// the connection lives; a connection that has carried one longer than this is not pooled again, so
// that a long text costs its memory once rather than for each idle connection that carried one.
constexpr size_t kLongMessage = 8u << 20;

// Dates must come in the one style that ReadCell parses, whatever the server's default is.
constexpr char kSessionOptions[] = "-c TimeZone=Asia/Shanghai -c DateStyle=ISO";

struct Releaser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
  void operator()(PGresult* result) const { PQclear(result); }
};

class PostgresConnection : public Connection {
 public:
  // `address` must outlive the connection.
  explicit PostgresConnection(const PostgresAddress& address) : address_(address) {}

  Result<void> Open(const Context& ctx) {
    const std::string port = std::to_string(address_.port);
    const char* const keys[] = {"host",   "port",    "user",    "password",
                                "dbname", "sslmode", "options", "client_encoding",
                                nullptr};
    const char* const values[] = {address_.host.c_str(),
                                  port.c_str(),
                                  address_.user.c_str(),
                                  address_.password.c_str(),
                                  address_.name.c_str(),
                                  address_.ssl_mode.c_str(),
                                  kSessionOptions,
                                  "UTF8",
                                  nullptr};
    pg_.reset(PQconnectStartParams(keys, values, /*expand_dbname=*/0));
    if (PQstatus(pg_.get()) == CONNECTION_BAD) return LastError();
    PQsetNoticeProcessor(pg_.get(), [](void*, const char*) {}, nullptr);

    for (auto state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;
         state = PQconnectPoll(pg_.get())) {
      if (state == PGRES_POLLING_FAILED) return LastError();
      TRY(Wait(ctx, state == PGRES_POLLING_READING ? Until::kReadable : Until::kWritable));
    }
    if (PQsetnonblocking(pg_.get(), 1) != 0) return LastError();
    return {};
  }

  Result<Rows> Execute(const Context& ctx, const Statement& statement) override {
    if (!pg_) return Errorf("the connection to the database was given up");
    // The server would answer this COMMIT with a rollback and no error.
    if (statement.text == "COMMIT" && PQtransactionStatus(pg_.get()) == PQTRANS_INERROR) {
      return Errorf("cannot commit: a statement of the transaction has failed");
    }
    TRY(Send(statement));
    partial_.reset();
    long_answer_ = false;
    if (statement.limit.bounded()) {
      if (PQsetSingleRowMode(pg_.get()) == 0) return LastError();
      partial_.emplace(Partial{.limit = statement.limit});
    }
    Result<Rows> rows = Receive(ctx);
    if (Busy() && ctx.Done()) rows = Interrupt(ctx);
    if (Busy()) pg_.reset();
    partial_.reset();
    return rows;
  }

  // An idle session is sent nothing but the notice that it is being ended.
  bool Reusable() override {
    return pg_ && !carried_long_message_ && PQtransactionStatus(pg_.get()) == PQTRANS_IDLE &&
           !SocketWaiter::IsReadable(PQsocket(pg_.get()));
  }

 private:
  // The answer so far of a statement whose rows come one at a time.
  struct Partial {
    ReadLimit limit;
    Rows rows;
    bool has_columns = false;
    size_t counted_bytes = 0;
  };

  bool Busy() const { return pg_ && PQtransactionStatus(pg_.get()) == PQTRANS_ACTIVE; }

  Error LastError() const { return Errorf("{}", Trim(PQerrorMessage(pg_.get()))); }

  Result<void> Wait(const Context& ctx, Until until) const {
    return waiter_.Wait(ctx, PQsocket(pg_.get()), until);
  }

  // The extended protocol runs one statement only, even when there are no parameters.
  Result<void> Send(const Statement& statement) {
    if (statement.text.contains('\0')) return Errorf("the statement holds a NUL character");
    const WireParameters parameters(statement);
    if (parameters.bytes() > kLongMessage) carried_long_message_ = true;
    if (PQsendQueryParams(pg_.get(), statement.text.c_str(), parameters.count(), parameters.types(),
                          parameters.values(), nullptr, nullptr, /*resultFormat=*/0) == 0) {
      return LastError();
    }
    return {};
  }

  // Waits until PQgetResult will not block.
  Result<void> AwaitResult(const Context& ctx) {
    while (true) {
      const int unsent = PQflush(pg_.get());
      if (unsent < 0) return LastError();
      if (unsent == 0 && PQisBusy(pg_.get()) == 0) return {};
      TRY(Wait(ctx, unsent > 0 ? Until::kEither : Until::kReadable));
      if (PQconsumeInput(pg_.get()) == 0) return LastError();
    }
  }

  // Can be called again to go on after `ctx` has ended it.
  Result<Rows> Receive(const Context& ctx) {
    while (true) {
      TRY(AwaitResult(ctx));
      std::unique_ptr<PGresult, Releaser> next(PQgetResult(pg_.get()));
      if (!next) {
        GiveUpAfterLongAnswer();
        return Finish(std::exchange(result_, nullptr).get());
      }
      if (LongestRow(next.get()) > kLongMessage) carried_long_message_ = long_answer_ = true;
      const ExecStatusType status = PQresultStatus(next.get());
      if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT)
        return Errorf("COPY is not supported");
      if (status == PGRES_SINGLE_TUPLE) {
        if (!TRY(Keep(ctx, next.get()))) return std::move(partial_->rows);
        continue;
      }
      result_ = std::move(next);
    }
  }

  // A long row leaves libpq's input buffer as long as itself, and a connection outside any
  // transaction runs no more statements once its answer is whole, nor is it pooled again; so it is
  // given up before the answer is read out of its result, rather than after, and the buffer is not
  // held beside the result and its copy.
  void GiveUpAfterLongAnswer() {
    if (long_answer_ && PQtransactionStatus(pg_.get()) == PQTRANS_IDLE) pg_.reset();
  }

  // Gives false when the row is one too many. Each stop gives the connection up, since the rest of
  // the answer could be of any size.
  Result<bool> Keep(const Context& ctx, const PGresult* row) {
    Partial& partial = *partial_;
    if (!std::exchange(partial.has_columns, true)) ReadColumns(row, partial.rows);
    const bool one_too_many = partial.rows.size() == partial.limit.max_rows;
    partial.counted_bytes += CountedBytes(row, 0, partial.rows);
    if (one_too_many || partial.counted_bytes > partial.limit.max_bytes) {
      Cancel(ctx);
      pg_.reset();
      if (!one_too_many) return Error(kErrAnswerTooLarge);
      return false;
    }
    ReadRow(row, 0, partial.rows);
    return true;
  }

  // The last result of a statement has its columns and count, or its error.
  Result<Rows> Finish(PGresult* last) {
    Result<Rows> rows = ReadResult(last);
    if (!rows || !partial_ || !partial_->has_columns) return rows;
    partial_->rows.set_affected(rows->affected());
    return std::move(partial_->rows);
  }

  // Asks the server to stop the running statement. The request goes through a second connection
  // because PQcancel blocks for as long as the server is silent.
  bool Cancel(const Context& ctx) const {
    const Context grace = ctx.Detached().WithTimeout(kCancelGrace);
    const Value backend = PQbackendPID(pg_.get());
    PostgresConnection messenger(address_);
    return messenger.Open(grace) && messenger.Send({"SELECT pg_cancel_backend($1)", {&backend}}) &&
           messenger.Receive(grace);
  }

  // Stops the running statement; one that gets done first still gives its rows.
  Result<Rows> Interrupt(const Context& ctx) {
    if (Cancel(ctx)) {
      if (Result<Rows> rows = Receive(ctx.Detached().WithTimeout(kCancelGrace))) return rows;
    }
    return ctx.Check().error();
  }

  const PostgresAddress& address_;
  SocketWaiter waiter_;
  std::unique_ptr<PGconn, Releaser> pg_;
  std::unique_ptr<PGresult, Releaser> result_;  // Of the statement in flight.
  std::optional<Partial> partial_;              // Of the statement in flight, if it is bounded.
  bool carried_long_message_ = false;
  bool long_answer_ = false;  // Whether a row of the statement in flight was longer than that.
};

}  // namespace

Result<std::unique_ptr<Connection>> ConnectToPostgres(const Context& ctx,
                                                      const PostgresAddress& address) {
  auto connection = std::make_unique<PostgresConnection>(address);
  TRY(connection->Open(ctx));
  return std::unique_ptr<Connection>(std::move(connection));
}

}  // namespace loom::db
