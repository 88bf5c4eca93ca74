#pragma once

#include <optional>
#include <string_view>

#include "platform/model/conversation.h"
#include "platform/repository/repository.h"

namespace loom::platform::repository {

class ConvMappingRepo : public Repository<model::ChatConvMapping> {
 public:
  using Repository::Repository;

  // Replaces an earlier mapping of the conversation.
  Result<void> PutMapping(const Context& ctx, model::ChatConvMapping mapping) const;
  // The engine's id of the conversation; nothing unless one was written at `since` or later.
  Result<std::optional<uint64_t>> GetQxConvID(const Context& ctx, uint64_t platform_id,
                                              std::string_view project_id, Time since) const;
};

}  // namespace loom::platform::repository
