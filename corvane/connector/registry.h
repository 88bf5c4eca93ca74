#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/json/schema.h"
#include "corvane/connector/audit_trail.h"
#include "corvane/connector/factory.h"
#include "corvane/connector/permission_gate.h"
#include "corvane/connector/permission_rules.h"
#include "corvane/connector/stored_config.h"
#include "corvane/secrets/cipher.h"

namespace loom::corvane::connector {

// Marks an approval's error that came from the connector itself. The text is the connector's.
inline constexpr Sentinel kErrApprovedCallFailed{"approved call failed"};

// A row as the cache holds it: shared, and never changed, since a change puts a new row in its
// place. A long configuration is left in the database, and read from there where it is needed;
// a shorter one is cached with the row. So a lookup copies no configuration, however long.
using CachedRow = std::shared_ptr<const model::Connector>;

// A connector that takes calls, as of the lookup: its current row, the rate limit that the row's
// configuration sets (read once, when the row was cached), and its instance.
struct LiveConnector {
  CachedRow row;
  InstancePtr instance;
  RateLimitRule rate_limit;
};

// What is kept of a registration, for a rollback. It is not stored yet.
model::ConnectorVersion SnapshotOf(const model::Connector& row);
// The same, with `config` in the place of the row's own.
model::ConnectorVersion SnapshotOf(const model::Connector& row, std::string config);

// The engine's one road to outside services. It holds the live connectors, and audits and checks
// every call to them. Thread-safe; no connector is ever called under its lock.
//
//   const auto mail = registry.GetActiveByProvider("email");
//   const auto result = TRY(registry.Execute(
//       ctx, {.connector_id = mail->row->connector_id, .tool = "send_email", .params = params}));
//   if (!result.done()) ...  // It failed, or it waits for a reviewer.
class Registry {
 public:
  // What the audit trail keeps of each call and review is weighed in `rows` as no project's.
  Registry(db::Database db, const secrets::Cipher& cipher, const config::RowRoom& rows,
           const Factory& factory, const Clock& clock);

  // Reads run at once, and so do writes in the mode "write_auto". In "write_review" a write is
  // held, and the result names its audit row. A refusal is an error. Once sent, a write runs to
  // its end even if `ctx` ends; the connectors' own time limits bound it.
  Result<ExecuteResult> Execute(const Context& ctx, const ExecuteRequest& request);
  // The same, lending the request's parameters to the call's audit row and letting them go once
  // they are no longer read: long ones are neither copied into the text that the row shows nor,
  // for a held write, which seals them as it lets them go, held beside their sealed text.
  Result<ExecuteResult> Execute(const Context& ctx, ExecuteRequest&& request);
  // Runs a held write once, with exactly the parameters that were held, provided that its
  // connector still takes writes.
  Result<ExecuteResult> ApproveAudit(const Context& ctx, uint64_t audit_id, const Review& review);
  // For rejecting, annotating and listing calls.
  const AuditTrail& audit() const { return audit_; }

  // Fails, saying why, unless the connector has an instance and is active.
  Result<LiveConnector> GetActive(std::string_view connector_id) const;
  // In the order of their registration.
  std::vector<LiveConnector> ListActive() const;
  // The provider's active connector that was registered last.
  std::optional<LiveConnector> GetActiveByProvider(std::string_view provider) const;
  // Null when there is none. The connector need not be active.
  InstancePtr GetInstance(std::string_view connector_id) const;
  // The current row, live or not; null when there is none. A database failure counts as none.
  CachedRow GetMeta(const Context& ctx, std::string_view connector_id);
  // The current row of every connector, newest first.
  Result<std::vector<model::Connector>> List(const Context& ctx) const;
  // The ids of List's rows, in its order, and one such row as answers show it: without its
  // configuration, which may be long. A row deleted meanwhile is kNotFound.
  Result<std::vector<uint64_t>> ListIDs(const Context& ctx) const;
  Result<model::Connector> GetShown(const Context& ctx, uint64_t id) const;
  // A row's configuration in the clear, read from the database where a cached row has left it
  // there.
  Result<Json> DecryptedConfig(const Context& ctx, const model::Connector& row) const;
  // Only the members of it that `Settings` declares: see DecryptConfigMembers.
  template <typename Settings>
  Result<Json> DecryptedSettings(const Context& ctx, const model::Connector& row) const {
    if (!row.config.empty()) return DecryptConfigMembers<Settings>(cipher_, row.config);
    return DecryptConfigMembers<Settings>(cipher_,
                                          TRY(StoredConfig(ctx, row, &json::SchemaOf<Settings>())));
  }

  // A configuration too long to be cached, stored as it is written, and the rate limit it sets.
  struct WrittenConfig {
    db::TextPieces text;
    RateLimitRule rate_limit;
  };

  // Saves the row, whose version the caller chose, with a snapshot, and makes the instance live.
  // The row's configuration moves to the cache, where it is short: `row` is left without it. With
  // `written`, that is the configuration stored, and the row's own is not used.
  Result<void> Register(const Context& ctx, model::Connector& row, InstancePtr instance,
                        std::optional<WrittenConfig> written = std::nullopt);
  // Drops the instance, even when marking the rows inactive then fails.
  Result<void> Unregister(const Context& ctx, std::string_view connector_id);
  // Makes an instance live without touching the database.
  void LoadInstance(model::Connector row, InstancePtr instance);
  // Neither builds nor drops an instance.
  Result<void> SetStatus(const Context& ctx, std::string_view connector_id,
                         std::string_view status);
  // Changes every version of a connector, with effect from the next call on. Gives the current
  // row, or null when there is no such connector.
  Result<CachedRow> Amend(const Context& ctx, std::string_view connector_id,
                          db::Assignments changes);
  // Rebuilds the active connectors at start-up. Failures are logged.
  void RestoreFromDB(const Context& ctx);

 private:
  db::Query<model::Connector> CurrentRows(const Context& ctx) const;
  // The configuration of the row with `row`'s id, as the database keeps it, or of it only the
  // members that `members` declares where it is an object, so that the rest, however long, is not
  // read; empty where there is no such row.
  Result<std::string> StoredConfig(const Context& ctx, const model::Connector& row,
                                   const json::Schema* members = nullptr) const;
  Result<InstancePtr> Rebuild(const model::Connector& row) const;
  // Execute's work, where `spent` is the request's own parameters, to be lent and then given up,
  // or null.
  Result<ExecuteResult> Run(const Context& ctx, const ExecuteRequest& request, Json* spent);
  Result<ExecuteResult> Hold(const Context& ctx, const ExecuteRequest& request, Json* spent,
                             uint64_t audit_id);
  Result<ExecuteResult> Finish(const Context& ctx, uint64_t audit_id,
                               Result<ExecuteResult> outcome);
  Result<InstancePtr> InstanceForApproval(const Context& ctx, const AuditTrail::Call& call);
  Result<Json> ParamsForApproval(const Context& ctx, const AuditTrail::Call& call);

  const db::Database db_;
  const secrets::Cipher& cipher_;
  const Factory& factory_;
  const AuditTrail audit_;
  PermissionGate gate_;

  mutable std::shared_mutex mutex_;
  // By connector id. An entry without an instance only caches its row.
  std::map<std::string, LiveConnector, std::less<>> connectors_;
};

}  // namespace loom::corvane::connector
