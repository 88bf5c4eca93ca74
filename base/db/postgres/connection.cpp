#include "base/db/postgres/connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/text.h"
#include "base/db/postgres/long_parameters.h"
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
    if (Result<void> sent = Send(ctx, statement); !sent) {
      if (Busy()) pg_.reset();  // Within a stream of parameters, which cannot be taken back.
      return sent.error();
    }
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
  Result<void> Send(const Context& ctx, const Statement& statement) {
    if (statement.text.contains('\0')) return Errorf("the statement holds a NUL character");
    WireParameters parameters(statement);
    if (parameters.bytes() > kLongMessage) carried_long_message_ = true;
    std::vector<Oid> types(parameters.types(), parameters.types() + parameters.count());
    std::vector<const char*> values(parameters.values(), parameters.values() + parameters.count());
    std::vector<bool> sent(parameters.count());
    const std::string streamed =
        TRY(StreamLongParameters(ctx, statement.text, parameters, types, values, sent));
    // A text written as it is sent that was not streamed is sent whole.
    for (int k = 0; k < parameters.count(); ++k) {
      if (parameters.pieces(k) == nullptr || sent[k]) continue;
      TRY(parameters.MakeWhole(k));
      values[k] = parameters.values()[k];
    }
    const std::string& text = streamed.empty() ? statement.text : streamed;
    if (PQsendQueryParams(pg_.get(), text.c_str(), parameters.count(), types.data(), values.data(),
                          nullptr, nullptr, /*resultFormat=*/0) == 0) {
      return LastError();
    }
    return {};
  }

  // Streams each long text parameter into the session's table and gives the statement that reads
  // them from there, with `types` and `values` made what it binds and `sent` marking those
  // streamed; empty when none is streamed.
  // The statement is prepared first, so that a streamed text takes the type that the server infers
  // for its parameter, as it would have sent plainly, and so that a statement that cannot run
  // fails before anything is streamed.
  Result<std::string> StreamLongParameters(const Context& ctx, const std::string& text,
                                           const WireParameters& parameters,
                                           std::vector<Oid>& types,
                                           std::vector<const char*>& values,
                                           std::vector<bool>& sent) {
    const auto is_long = [&](int k) {
      return parameters.length(k) > kStreamPiece &&
             parameters.length(k) <= std::numeric_limits<int32_t>::max();
    };
    if (std::ranges::none_of(std::views::iota(0, parameters.count()), is_long)) {
      return std::string();
    }
    if (PQsendPrepare(pg_.get(), "", text.c_str(), parameters.count(), parameters.types()) == 0) {
      return LastError();
    }
    TRY(Complete(ctx));
    if (PQsendDescribePrepared(pg_.get(), "") == 0) return LastError();
    const auto described = TRY(Complete(ctx));

    std::vector<int> streamed;
    std::vector<std::string> replacements(parameters.count());
    for (int k = 0; k < parameters.count(); ++k) {
      const auto name = StreamedTypeName(PQparamtype(described.get(), k));
      if (!is_long(k) || !name) continue;  // Sent plainly.
      streamed.push_back(k);
      replacements[k] = StreamedParameter(k + 1, *name);
    }
    if (streamed.empty()) return std::string();
    if (PQsendQuery(pg_.get(), kCanStream) == 0) return LastError();
    const auto can_stream = TRY(Complete(ctx));
    if (std::string_view(PQgetvalue(can_stream.get(), 0, 0)) != "t") return std::string();
    carried_long_message_ = true;  // The table goes with the session.

    if (PQsendQuery(pg_.get(), kPrepareLongParameters) == 0) return LastError();
    TRY(Complete(ctx));
    if (PQsendQuery(pg_.get(), kCopyLongParameters) == 0) return LastError();
    TRY(Complete(ctx));
    TRY(PutCopyData(ctx, CopyHeader()));
    const auto put = [&](std::string_view value) -> Result<void> {
      for (size_t at = 0; at < value.size(); at += kStreamPiece) {
        TRY(PutCopyData(ctx, value.substr(at, kStreamPiece)));
      }
      return {};
    };
    for (const int k : streamed) {
      TRY(PutCopyData(ctx, CopyRowStart(k + 1, parameters.length(k))));
      if (const TextPieces* pieces = parameters.pieces(k)) {
        if (auto written = pieces->WriteTo(put); !written) {
          TRY(AbortCopy(ctx));
          return written.error();
        }
      } else {
        TRY(put(std::string_view(parameters.values()[k], parameters.length(k))));
      }
    }
    TRY(PutCopyData(ctx, CopyTrailer()));
    while (true) {
      const int ended = PQputCopyEnd(pg_.get(), nullptr);
      if (ended < 0) return LastError();
      if (ended == 1) break;
      TRY(Flush(ctx));
    }
    TRY(Complete(ctx));
    for (const int k : streamed) {
      // Bound to nothing, so that the marks keep their numbers.
      types[k] = PQparamtype(described.get(), k);
      values[k] = nullptr;
      sent[k] = true;
    }
    return ReplaceMarks(text, replacements);
  }

  // Ends the COPY in progress with a failure, so that the server keeps none of it and fails the
  // transaction it is in.
  Result<void> AbortCopy(const Context& ctx) {
    while (true) {
      const int ended = PQputCopyEnd(pg_.get(), "a streamed parameter could not be written");
      if (ended < 0) return LastError();
      if (ended == 1) break;
      TRY(Flush(ctx));
    }
    std::ignore = Complete(ctx);  // The failure that it was ended with.
    return {};
  }

  // Queues `data` on the COPY in progress and sends it, so that libpq holds no more than a piece.
  Result<void> PutCopyData(const Context& ctx, std::string_view data) {
    while (true) {
      const int queued = PQputCopyData(pg_.get(), data.data(), static_cast<int>(data.size()));
      if (queued < 0) return LastError();
      if (queued == 1) return Flush(ctx);
      TRY(Flush(ctx));
    }
  }

  Result<void> Flush(const Context& ctx) {
    while (true) {
      const int unsent = PQflush(pg_.get());
      if (unsent < 0) return LastError();
      if (unsent == 0) return {};
      TRY(Wait(ctx, Until::kEither));
      if (PQconsumeInput(pg_.get()) == 0) return LastError();
    }
  }

  // Reads the answers to what was sent, to their end or to the start of a COPY, and gives the
  // last; or the first error among them.
  Result<std::unique_ptr<PGresult, Releaser>> Complete(const Context& ctx) {
    std::unique_ptr<PGresult, Releaser> last;
    std::optional<Error> failed;
    while (true) {
      TRY(AwaitResult(ctx));
      std::unique_ptr<PGresult, Releaser> next(PQgetResult(pg_.get()));
      if (!next) break;
      if (PQresultStatus(next.get()) == PGRES_COPY_IN) return next;
      if (PQresultStatus(next.get()) == PGRES_FATAL_ERROR && !failed) {
        failed = ReadResult(next.get()).error();
      }
      last = std::move(next);
    }
    if (failed) return *std::move(failed);
    if (!last) return Errorf("the database gave no answer");
    return last;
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
    return messenger.Open(grace) &&
           messenger.Send(grace, {"SELECT pg_cancel_backend($1)", {&backend}}) &&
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
