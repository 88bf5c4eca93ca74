#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/db/database.h"
#include "base/json/fields.h"

namespace loom::platform::service {

// Whether a wallet is low or empty now, and the latest record of that.
struct AlertState {
  bool alert = false;
  double balance = 0;
  double threshold = 0;
  std::string alert_type;
  std::optional<Time> alerted_at;
  std::optional<double> alert_balance;
  std::string message;
};
JSON_FIELDS(AlertState, alert, balance, threshold,
            OMIT_EMPTY(alert_type, alerted_at, alert_balance, message));

// Records nothing.
Result<AlertState> CheckAlert(const Context& ctx, const db::Database& db, uint64_t user_id);

// For after a debit has been committed, or refused for the balance. Each kind of alert is recorded
// once in six hours at most; a failure is only logged. Tells whether the wallet was found
// exhausted.
bool RecordBalanceAlertIfNeeded(const Context& ctx, const db::Database& db, uint64_t user_id,
                                uint64_t project_id);

}  // namespace loom::platform::service
