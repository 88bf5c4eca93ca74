// The value behind each regulation dial, in the place where its owning service keeps it.
#pragma once

#include "corvane/evo/project.h"
#include "corvane/llm/router.h"

namespace loom::corvane::evo {

// A reader never fails: what is missing or unreadable gives the dial's default.
double ReadBudget(const Project& project);
double ReadAutonomy(const Project& project);
double ReadOptFreq(const Project& project);
double ReadOptIntensity(const Project& project);
double ReadModelLevel(const llm::Router& router);
double ReadConcurrency(const Project& project);
double ReadSkillCount(const Project& project);

// A writer takes a value within its dial's range, and notifies nobody.
Result<void> ApplyBudget(const Project& tx, double value);
Result<void> ApplyAutonomy(const Project& tx, double value);
Result<void> ApplyOptFreq(const Project& tx, double value);
Result<void> ApplyOptIntensity(const Project& tx, double value);

}  // namespace loom::corvane::evo
