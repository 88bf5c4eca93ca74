#include "platform/repository/conv_mappings.h"

namespace loom::platform::repository {

Result<void> ConvMappingRepo::CreateMapping(const Context& ctx,
                                            model::ChatConvMapping mapping) const {
  return db_.Create(ctx, mapping);
}

Result<std::optional<uint64_t>> ConvMappingRepo::GetQxConvID(const Context& ctx,
                                                             uint64_t platform_id,
                                                             std::string_view project_id) const {
  const auto row = Rows(ctx).Where("platform_id = ? AND project_id = ?", platform_id, project_id);
  const auto mapping = TRY(row.FirstOrNone(), "query conv mapping");
  return mapping ? std::optional(mapping->qx_conv_id) : std::nullopt;
}

}  // namespace loom::platform::repository
