#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/log/log.h"

namespace loom::corvane::middleware {

// What the engine knows of a project that it admits.
struct Admitted {
  std::string secret;  // That its requests are signed with.
  // Where set, the one company whose records its requests may reach, as its grant says: a
  // signature that names another company, or any where this is empty, names none. Unset where
  // the engine takes the signature's word, which it may where all that it keeps is one tenant's.
  std::optional<std::string> company_id;
};

// Knows which projects this engine admits, and their secrets. Thread-safe.
class ProjectGrantResolver {
 public:
  virtual ~ProjectGrantResolver() = default;

  // Nothing when the project is not admitted.
  virtual std::optional<Admitted> Lookup(const Context& ctx, std::string_view project_id) = 0;

  // What a refusal adds to the log, and says to the caller in place of the standard text.
  virtual std::vector<log::Field> DenyLogFields() const { return {}; }
  virtual std::string_view DenyMessage() const { return {}; }
};

// Admits the one project of a single-project engine; any project when `bound_project_id` is empty.
class StaticGrantResolver final : public ProjectGrantResolver {
 public:
  StaticGrantResolver(std::string secret, std::string bound_project_id);

  std::optional<Admitted> Lookup(const Context& ctx, std::string_view project_id) override;
  std::vector<log::Field> DenyLogFields() const override;
  std::string_view DenyMessage() const override;

 private:
  const std::string secret_;
  const std::string bound_;
};

}  // namespace loom::corvane::middleware
