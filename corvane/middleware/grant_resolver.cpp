/*
 * Serves one fixed secret to the bound project, or to whichever project asks when none is bound,
 * and names that binding when it refuses.
 */
#include "corvane/middleware/grant_resolver.h"

#include <utility>

namespace loom::corvane::middleware {

StaticGrantResolver::StaticGrantResolver(std::string secret, std::string bound_project_id)
    : secret_(std::move(secret)), bound_(std::move(bound_project_id)) {}

std::optional<Admitted> StaticGrantResolver::Lookup(const Context&, std::string_view project_id) {
  if (!bound_.empty() && project_id != bound_) return std::nullopt;
  // Leaves company_id unset, so the company in the signature stands.
  return Admitted{.secret = secret_};
}

std::vector<log::Field> StaticGrantResolver::DenyLogFields() const {
  if (bound_.empty()) return {};
  return {log::Field("instance_project_id", bound_)};
}

std::string_view StaticGrantResolver::DenyMessage() const {
  return "X-Project-ID 与实例项目不匹配";
}

}  // namespace loom::corvane::middleware
