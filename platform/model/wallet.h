#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::platform::model {

// A user's wallet, in yuan.
struct PlatformBalance {
  uint64_t id = 0;
  uint64_t user_id = 0;
  double balance = 0;
  double total_in = 0;
  double total_out = 0;
  double alert_threshold = 0;  // 0: no alert before the wallet is empty.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<PlatformBalance>& Table();
};

struct TransactionType {
  static constexpr auto kRecharge = "recharge";
  static constexpr auto kConsume = "consume";
};

struct SpendingCategory {
  static constexpr auto kToken = "token";
  static constexpr auto kImage = "image";
  static constexpr auto kVideo = "video";
  static constexpr auto kServer = "server";
  static constexpr auto kOther = "other";
};

// One line of a wallet's journal.
struct PlatformTransaction {
  uint64_t id = 0;
  uint64_t user_id = 0;
  uint64_t company_id = 0;
  uint64_t project_id = 0;
  std::string type;      // A TransactionType.
  std::string category;  // A SpendingCategory.
  double amount = 0;     // Negative for a debit.
  double balance_after = 0;
  std::string description;
  std::string reference;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<PlatformTransaction>& Table();
};

struct AlertType {
  static constexpr auto kThreshold = "threshold";
  static constexpr auto kSuspend = "suspend";
};

// A warning that a wallet ran low or empty.
struct BalanceAlertRecord {
  uint64_t id = 0;
  uint64_t user_id = 0;
  uint64_t project_id = 0;
  std::string alert_type;  // An AlertType.
  double balance = 0;
  std::string message;
  bool notified = false;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<BalanceAlertRecord>& Table();
};

}  // namespace loom::platform::model
