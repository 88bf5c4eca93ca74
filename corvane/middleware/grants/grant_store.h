#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/json/json.h"
#include "base/task/task_group.h"
#include "corvane/middleware/grant_resolver.h"
#include "corvane/model/project_grant.h"
#include "corvane/secrets/cipher.h"

namespace loom::corvane::middleware {

struct GrantRequest {
  std::string project_id;
  std::string hmac_secret;  // Empty: the host's secret serves the project.
  std::string source;       // A model::GrantSource; empty means "push".
  std::string note;
  // The project's company, whose records alone its requests reach; absent or empty, none.
  std::optional<std::string> company_id;
};
JSON_FIELDS(GrantRequest, project_id, hmac_secret, source, note, company_id);

// Admits the projects of a multi-project host: those with an active row in
// `instance_project_grants`. Secrets are stored encrypted and lookups are cached for 30 seconds.
// Thread-safe.
class GrantStore final : public ProjectGrantResolver {
 public:
  // A `max_hosted_projects` below 1 means the default of 8.
  GrantStore(db::Database db, const secrets::Cipher& cipher, Clock& clock, std::string host_secret,
             int64_t max_hosted_projects);

  // A database failure admits nobody.
  // Admits a project with the company of its grant.
  std::optional<Admitted> Lookup(const Context& ctx, std::string_view project_id) override;
  std::vector<log::Field> DenyLogFields() const override;

  // Adds, renews or revives a grant. The text of an error is meant for the caller.
  Result<void> Upsert(const Context& ctx, GrantRequest request);
  // In the order of their ids, with their own secrets in the clear: never pass those on.
  Result<std::vector<model::ProjectGrant>> List(const Context& ctx) const;
  // Empties the cache.
  void Flush();

  // Between these two, `last_used_at` is written every minute, and once more at the end.
  void StartLastUsedLoop();
  void StopLastUsedLoop();

 private:
  struct CacheEntry {
    Admitted admitted;
    Time expires_at;
  };

  Result<std::optional<Admitted>> LoadGrant(const Context& ctx, std::string_view project_id) const;
  Result<void> Store(const Context& ctx, const GrantRequest& request);
  void FlushLastUsed();

  const db::Database db_;
  const secrets::Cipher& cipher_;
  Clock& clock_;
  const std::string host_secret_;
  const int64_t max_hosted_projects_;

  std::mutex upsert_mutex_;  // Keeps the count and the insert of one upsert together.
  std::mutex mutex_;
  std::map<std::string, CacheEntry> cache_;
  uint64_t evictions_ = 0;  // A secret that was read before an eviction is not cached after it.
  std::set<std::string> used_;
  std::once_flag started_;
  TaskGroup tasks_{"grant store"};
};

}  // namespace loom::corvane::middleware
