// What a session says about its project, in the forms that a build needs.
#pragma once

#include <string>

#include "base/core/context.h"
#include "corvane/model/guided_session.h"

namespace loom::corvane::onboard {

// The session's project, else the context's. May be empty.
std::string ProjectOf(const Context& ctx, const model::GuidedSession& session);

// Whether there is a summary, a collected fact or a strategy.
bool HasProjectDefinition(const model::GuidedSession& session);

// The stored summary or, without one, a stand-in made of the facts and the strategy. JSON text.
std::string PickSummary(const model::GuidedSession& session);

// What the decomposer is asked to break down, and the background that it is given.
std::string GoalText(const model::GuidedSession& session);
std::string ContextText(const model::GuidedSession& session);

}  // namespace loom::corvane::onboard
