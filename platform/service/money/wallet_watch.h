#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/db/database.h"

namespace loom::platform::service {

// Stops the work of users whose wallets are exhausted. The wiring supplies it.
class OwnerSuspension {
 public:
  // Pauses each of the user's running projects; `cause` names why, in a few words. Never fails the
  // change of the wallet that asks.
  virtual void SuspendProjectsOf(const Context& ctx, uint64_t user_id,
                                 std::string_view cause) const = 0;
  // Pauses the project's loop on its engine when it runs there, whatever the project's status here.
  virtual void HaltLoopOf(const Context& ctx, uint64_t project_id,
                          std::string_view cause) const = 0;

 protected:
  ~OwnerSuspension() = default;
};

// What follows a debit of a wallet, or its refusal for the balance: the balance alert, and, while
// `suspend_on_zero` is on, the pause of the owner's running projects whenever the wallet is found
// exhausted, also when its alert was recorded a moment before, or cannot pay a report. Nothing here
// resumes them. Thread-safe.
class WalletWatch {
 public:
  WalletWatch(db::Database db, bool suspend_on_zero, const OwnerSuspension& suspension)
      : db_(std::move(db)), suspend_on_zero_(suspend_on_zero), suspension_(suspension) {}

  // `project_id` is the project whose spending led here. Never fails.
  void Check(const Context& ctx, uint64_t user_id, uint64_t project_id) const;
  // After the wallet was found short of what `project_id` spent, whatever it still holds: that
  // project's loop is paused on its engine too, even while its record here is paused already.
  void CheckRefusal(const Context& ctx, uint64_t user_id, uint64_t project_id) const;

 private:
  db::Database db_;
  const bool suspend_on_zero_;
  const OwnerSuspension& suspension_;
};

}  // namespace loom::platform::service
