// The one place where balances change.
#pragma once

#include <cstdint>

#include "base/db/database.h"
#include "platform/model/wallet.h"

namespace loom::platform::service {

// The places of a yuan that balances, journal lines and reports keep; the database rounds what it
// stores to them.
inline constexpr int kWalletDecimals = 4;

// `yuan` as the wallet stores it.
double InWalletPlaces(double yuan);

// The user's wallet, created empty when there is none.
Result<model::PlatformBalance> EnsureBalance(const Context& ctx, const db::Database& db,
                                             uint64_t user_id);

// The same, locked until `tx` ends. Whoever also locks a budget row takes this lock first.
Result<model::PlatformBalance> EnsureBalanceTx(const Context& ctx, const db::Database& tx,
                                               uint64_t user_id);

// Moves the locked wallet by the line's amount and journals it. Refuses to go below zero. Amounts
// are taken in the wallet's places, so that the line answered is the line stored.
Result<model::PlatformTransaction> RecordTx(const Context& ctx, const db::Database& tx,
                                            const model::PlatformBalance& wallet,
                                            model::PlatformTransaction line);

}  // namespace loom::platform::service
