// Who owns a project. An owner is a platform user, whose canonical form is "u" and the decimal user
// id, as in the operator of a person's request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/db/database.h"

namespace loom::corvane::projectowner {

// The owner as stored, trimmed: from the project's row or, for older projects, from the JSON
// configuration in it. Nothing when none is recorded or the row cannot be read, so never take
// "no owner" as a permission.
std::optional<std::string> ResolveRaw(const Context& ctx, const db::Database& db,
                                      std::string_view project_id);

// The same in canonical form. A stored owner that is no user id is given as it is.
std::optional<std::string> Resolve(const Context& ctx, const db::Database& db,
                                   std::string_view project_id);

// The canonical form of a user id ("42", " u042"); empty for anything else.
std::string Normalize(std::string_view user);

// Whether both are user ids, and the same one.
bool IsOwner(std::string_view owner, std::string_view operator_id);

}  // namespace loom::corvane::projectowner
