#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json/encoded_object.h"
#include "corvane/connector/inbound/webhook_router.h"
#include "corvane/connector/registry.h"

namespace loom::corvane::connector {

struct Registration {
  std::string name;
  std::string type;
  std::string provider;
  std::string permission;  // Empty for "read".
  // In the clear, kept as its text: a configuration of many members is never built whole.
  std::optional<json::EncodedObject> config;
  std::string description;
  std::string data_scope;
  std::string review_policy;
  std::string connector_id;  // Given for a new version of that connector.
};
JSON_FIELDS(Registration, name, type, provider, permission, config, description, data_scope,
            review_policy, connector_id);

// What is empty stays as it is.
struct PermissionChange {
  std::string permission;
  std::string data_scope;
  std::string review_policy;
};
JSON_FIELDS(PermissionChange, permission, data_scope, review_policy);

// What operators do to connectors. Every change reaches the stored rows, the live instance and the
// webhook routing alike. Connectors belong to the engine, not to a project: what a registration
// or a change of permissions keeps is weighed in `rows` (config::RowRoom) as no project's, and one
// past the room is refused and writes nothing. Thread-safe.
class ConnectorAdmin {
 public:
  ConnectorAdmin(db::Database db, const secrets::Cipher& cipher, const config::RowRoom& rows,
                 const Factory& factory, Registry& registry, WebhookRouter& webhooks);

  Result<CachedRow> Get(const Context& ctx, const std::string& connector_id);
  // The ids of the connector's snapshots, highest version first, and one snapshot as answers show
  // it: without its configuration, which may be long. One deleted meanwhile is kNotFound.
  Result<std::vector<uint64_t>> ListVersionIDs(const Context& ctx,
                                               const std::string& connector_id) const;
  Result<model::ConnectorVersion> GetShownVersion(const Context& ctx, uint64_t id) const;

  Result<model::Connector> Register(const Context& ctx, Registration registration);
  Result<void> SetStatus(const Context& ctx, const std::string& connector_id,
                         const std::string& status);
  Result<CachedRow> UpdatePermission(const Context& ctx, const std::string& connector_id,
                                     PermissionChange change);
  // Gives the current row, which keeps its number and its permissions, the name, tools and
  // configuration of an earlier version, and makes it active.
  Result<model::Connector> Rollback(const Context& ctx, const std::string& connector_id,
                                    int64_t version);
  // The emergency cut-off: the instance is dropped and the status reads "error".
  Result<void> Kill(const Context& ctx, const std::string& connector_id);

 private:
  Result<int64_t> HighestVersion(const Context& ctx, const std::string& connector_id) const;
  Result<model::ConnectorVersion> FindSnapshot(const Context& ctx, const std::string& connector_id,
                                               int64_t version) const;
  // From the members of a configuration in the clear that the provider's builder reads.
  Result<InstancePtr> Build(const std::string& connector_id, Json settings) const;
  // The stored text of `config`, the text of an object, sealed into a temporary file.
  Result<Registry::WrittenConfig> WriteConfig(std::string_view config) const;

  const db::Database db_;
  const secrets::Cipher& cipher_;
  const config::RowRoom& rows_;
  const Factory& factory_;
  Registry& registry_;
  WebhookRouter& webhooks_;
  std::mutex changing_;  // Keeps the steps of two changes apart.
};

}  // namespace loom::corvane::connector
