#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// How a grant reached the host.
struct GrantSource {
  static constexpr auto kSeed = "seed";
  static constexpr auto kPush = "push";
  static constexpr auto kCli = "cli";
};

// Only an active grant admits its project.
struct GrantStatus {
  static constexpr auto kActive = "active";
};

// Admits one project to a multi-project host.
struct ProjectGrant {
  uint64_t id = 0;
  std::string project_id;
  std::string hmac_secret;  // Stored encrypted.
  std::string source;       // A GrantSource.
  std::string status;       // A GrantStatus.
  std::string note;
  // The project's company as the platform pushed it; empty where it named none.
  std::string company_id;
  std::optional<Time> last_used_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<ProjectGrant>& Table();
};

}  // namespace loom::corvane::model
