#pragma once

#include <string>
#include <string_view>

#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// The verified project, unless the client has named another. Naming none is allowed.
inline Result<std::string> VerifiedUnlessOther(const Request& request, std::string_view named) {
  std::string project = TRY(RequireProject(request));
  if (!named.empty() && named != project) return Fail(kErrForbidden);
  return project;
}

}  // namespace loom::corvane::handler
