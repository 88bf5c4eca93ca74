// The book of growth advice: what every kind of advice has in common.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/row_room.h"
#include "corvane/evo/project.h"
#include "corvane/model/growth_advice.h"

namespace loom::corvane::evo {

using model::AdviceStatus, model::AdviceType, model::GrowthAdvice;
using AdviceList = std::vector<GrowthAdvice>;

inline constexpr std::string_view kAdviceIDPrefix = "adv-";

// Unsaved, pending and required, without skills or evidence. `type` is an AdviceType.
GrowthAdvice NewAdvice(const Project& project, std::string_view type);

db::Query<GrowthAdvice> AdviceRow(const Project& project, std::string_view advice_id);
// Code 4000 unless the project has that advice.
Result<GrowthAdvice> GetAdvice(const Project& project, std::string_view advice_id);
// Newest first; the pending ones for an empty status.
db::Query<GrowthAdvice> AdviceOfStatus(const Project& project, std::string_view status = {});
Result<AdviceList> ListAdvice(const Project& project, std::string_view status = {});

// Whether advice of this kind is still open or cooling down, so that it must not be repeated.
Result<bool> AdviceInCooldown(const Project& project, std::string_view type,
                              std::string_view role_key);

// The skill ids of a `skills_draft`. Code 1001 unless it is blank or a list of texts.
Result<Names> ParseSkillsDraft(const std::string& text);

// These two work on advice in any status. Days that are not positive mean a week.
Result<void> DeferAdvice(const Project& project, std::string_view advice_id, int64_t cooldown_days);
// A reason is appended to the advice's own, and weighed in `rows`.
Result<void> DeclineAdvice(const Project& project, const config::RowRoom& rows,
                           std::string_view advice_id, std::string_view operator_id,
                           std::string reason, int64_t cooldown_days);

Result<void> MarkAdviceApplied(const Project& project, std::string_view advice_id,
                               std::string_view operator_id);
// Declines advice whose effect was taken back, for two weeks.
Result<void> DeclineRolledBackAdvice(const Project& project, std::string_view advice_id);

}  // namespace loom::corvane::evo
