/*
 * Remembers which engine conversation belongs to a platform and project. PutMapping stamps the
 * time that GetQxConvID later filters by.
 */
#include "platform/repository/conv_mappings.h"

namespace loom::platform::repository {

Result<void> ConvMappingRepo::PutMapping(const Context& ctx, model::ChatConvMapping mapping) const {
  // On a conflict of the key pair only these two columns take the new values; without updated_at a
  // renewed mapping would still look old.
  return db_.Upsert(ctx, mapping, {"platform_id", "project_id"},
                    {db::Excluded("qx_conv_id"), db::Excluded("updated_at")});
}

Result<std::optional<uint64_t>> ConvMappingRepo::GetQxConvID(const Context& ctx,
                                                             uint64_t platform_id,
                                                             std::string_view project_id,
                                                             Time since) const {
  const auto row = Rows(ctx).Where("platform_id = ? AND project_id = ?", platform_id, project_id);
  // A zero `since` adds no condition, so a mapping of any age is found. One that is too old gives
  // the same empty result as none.
  const auto mapping =
      TRY(row.WhereIfSet("updated_at >= ?", since).FirstOrNone(), "query conv mapping");
  return mapping ? std::optional(mapping->qx_conv_id) : std::nullopt;
}

}  // namespace loom::platform::repository
