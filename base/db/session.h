// What a Database handle stands for: somewhere to run statements.
#pragma once

#include <functional>
#include <memory>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/core/time.h"
#include "base/db/database.h"
#include "base/db/driver.h"
#include "base/db/options.h"

namespace loom::db {

// Runs each statement on any connection of a pool, or all of them inside one transaction.
// Thread-safe.
class Session {
 public:
  using Body = std::function<Result<void>(const std::shared_ptr<Session>& transaction)>;

  // For drivers: makes the pool, and checks with one round trip that the database answers.
  static Result<Database> Open(const Context& ctx, std::unique_ptr<Driver> driver, Options options);

  // With `row_required`, an empty answer is RecordNotFound.
  Result<Rows> Run(const Context& ctx, const Sql& sql, bool row_required = false) const;
  Result<Rows> Run(const Context& ctx, const Sql& sql, const ReadLimit& limit) const;
  Result<void> Transact(const Context& ctx, const Body& body) const;

  const Driver& driver() const;
  const Dialect& dialect() const { return driver().dialect(); }
  bool in_transaction() const { return transaction_ != nullptr; }
  Time Now() const;
  void Close() const;

 private:
  struct Source;
  struct Transaction;
  class Scope;

  Session(std::shared_ptr<Source> source, std::shared_ptr<Transaction> transaction);

  Result<Rows> Run(const Context& ctx, Statement statement, bool row_required) const;
  Result<Rows> Execute(const Context& ctx, const Statement& statement) const;

  std::shared_ptr<Source> source_;
  std::shared_ptr<Transaction> transaction_;
};

}  // namespace loom::db
