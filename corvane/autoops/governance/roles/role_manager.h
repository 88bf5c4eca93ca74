#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/model/acceptance.h"
#include "corvane/model/org_document.h"
#include "corvane/model/role_version.h"

namespace loom::corvane::autoops {

// The run settings of a version. What is absent or blank is left as the parent version has it.
struct RoleVersionConfig {
  std::optional<std::vector<std::string>> enabled_skills;
  std::optional<std::vector<std::string>> disabled_skills;
  std::string output_format;
  std::string engine;
  std::optional<JsonMap> cli_args;
  std::optional<std::vector<std::string>> kb_ids;
};

// The run settings of a version as its columns keep them, each list and map encoded. What is absent
// is left as the parent version has it.
struct RoleVersionSettings {
  std::optional<std::string> enabled_skills;
  std::optional<std::string> disabled_skills;
  std::optional<std::string> output_format;
  std::optional<std::string> engine;
  std::optional<std::string> cli_args;
  std::optional<std::string> kb_ids;

  // Lets go of each list and map of `config` as it is encoded, so that a long one is held once.
  static RoleVersionSettings Encode(RoleVersionConfig config);
  // What the settings given keep.
  uint64_t Bytes() const;
};

struct NewRoleVersion {
  std::string role_id;
  std::string prompt;
  uint64_t parent_id = 0;  // The version whose run settings are inherited; 0 for none.
  std::string note;
  RoleVersionSettings settings;
};

// Keeps what defines and improves a role: its versions, experiences and documents. A role's id is
// the `agent_id` of its agent. A cheap value, and thread-safe.
class RoleManager {
 public:
  // To work inside a transaction, make a manager over that transaction.
  explicit RoleManager(db::Database db) : db_(std::move(db)) {}

  // Adds a candidate under the role's next number. Its texts move on into the version.
  Result<model::RoleVersion> CreateVersion(const Context& ctx, NewRoleVersion spec) const;
  // Retires the role's first active version and activates the given one. An id that names no
  // version activates nothing and is no error.
  Result<void> PromoteVersion(const Context& ctx, std::string_view role_id,
                              uint64_t version_id) const;
  // The two above in one step.
  Result<model::RoleVersion> CreateActiveVersion(const Context& ctx, NewRoleVersion spec) const;

  // These two fail with ErrorKind::kNotFound when there is none.
  Result<model::RoleVersion> GetVersion(const Context& ctx, uint64_t id) const;
  Result<model::RoleVersion> GetActiveVersion(const Context& ctx, std::string_view role_id) const;
  // Highest number first. A version may carry a long prompt, so a list reads the rows one at a
  // time.
  db::Query<model::RoleVersion> ListVersions(const Context& ctx, std::string_view role_id) const;
  // As ListVersions, with only each version's id, number and status read, for a caller that
  // picks one out and has no use for the prompts.
  Result<std::vector<model::RoleVersion>> ListVersionNumbers(const Context& ctx,
                                                             std::string_view role_id) const;

  // Keeps one experience per role and task: a later one replaces the content and source.
  Result<model::RoleExperience> RecordExperience(const Context& ctx,
                                                 model::RoleExperience experience) const;
  // Newest first; all of them unless `limit` is positive.
  Result<std::vector<model::RoleExperience>> ListExperiences(const Context& ctx,
                                                             std::string_view role_id,
                                                             int64_t limit) const;

  // Inserts a document without an id, and overwrites one that has an id.
  Result<void> SaveOrgDocument(const Context& ctx, model::OrgDocument& document) const;
  // Newest first; of every type when `type` is empty. A document may be long, so a list reads the
  // rows one at a time.
  db::Query<model::OrgDocument> ListOrgDocuments(const Context& ctx, std::string_view project_id,
                                                 std::string_view type = {}) const;

  // Opens the test that a role must pass before it takes up work. Gives nothing when its project
  // skips such tests.
  Result<std::optional<model::TestRunRecord>> BeforeOnboardTest(const Context& ctx,
                                                                std::string_view role_id) const;

 private:
  const db::Database db_;
};

}  // namespace loom::corvane::autoops
