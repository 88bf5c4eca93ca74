#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/db/database.h"

namespace loom::corvane::repository {

// Of the rows that may be no project's (a company's knowledge bases, conversations outside any
// project): those of a project, and those of no project that were charged to it.
inline constexpr auto kOfChargedProject =
    "COALESCE(NULLIF(project_id, ''), charged_project_id, '') = ?";
// Of the rows of a conversation (its messages and attachments), given the project twice: those
// of the project's conversations, and those of conversations outside any project that were charged
// to it.
inline constexpr auto kOfChargedConversation =
    "(COALESCE(charged_project_id, '') = ? AND conversation_id IN (SELECT id FROM conversations "
    "WHERE COALESCE(project_id, '') = '')) OR conversation_id IN (SELECT id FROM conversations "
    "WHERE project_id <> '' AND project_id = ?)";
// The project of an optimisation report's target: its agent's, its skill's charged one, else no
// project's ("").
inline constexpr auto kOptimizationTargetProject =
    "COALESCE((SELECT project_id FROM agents WHERE optimization_reports.target_type = 'agent' AND "
    "agents.agent_id = optimization_reports.target_id LIMIT 1), (SELECT charged_project_id FROM "
    "skills WHERE optimization_reports.target_type = 'skill' AND skills.skill_id = "
    "optimization_reports.target_id LIMIT 1), '')";

// What a project's rows keep in the database, of the tables whose rows grow with what callers send
// or what is made of it: its events, conversations and their messages and attachments' text,
// meetings and their action items, research tasks and their sources, its knowledge bases, their
// documents' rows and the documents' chunks with their vectors, the advisor's logged turns,
// sessions and case studies, its share links with their visitors' sessions and the questions asked
// through them, its auto-ops tasks, change log and decision traces, its queued agent tasks with
// their journal, the nodes in which people decide, its arbitration cases with their decision logs,
// its marketing campaigns, contents and leads, its ledger entries, internal prices and dashboard
// cards, its agents' run configurations and runs, its roles' versions and experiences, the logs of
// its deploy jobs, and the templates sunk from it and applied to it, soft-deleted rows among them.
// Those of no project are `project_id` "": a company's knowledge bases, conversations outside any
// project, and what belongs to the engine: connectors with their versions and calls, skills, and
// templates exported from a project (built-in templates are not counted). Of what belongs to the
// engine, a company's knowledge and conversations outside any project, a row charged to a project
// (`charged_project_id`) is that project's.
//
// A project's count is taken from the database, as what the database stores of those rows, the
// first time it is asked for after a start; from then on each write that is weighed adds what it
// sends (Add), and a count taken anew (Recount) takes off what was deleted meanwhile. Thread-safe.
//
// Its objectives, strategy plans and milestones, permission leases, notifications and the texts of
// its settings count too, and so do its agents with their grants of connectors and their
// performance records, and the flows that it runs. The role library, its roles' saved versions, the
// flows' definitions, the offline tasks that flows hand to people and the comments given with
// decisions on approval requests and compliance holds belong to the engine: no project's, unless
// charged to one as above. So do the outgoing webhooks; its growth advice, its media tasks'
// prompts, the edge nodes that register with it, the texts that they deliver and its reports'
// recipients and channels, the reports generated for it and its operations analyses, the replies of
// its acceptance reviews and the handbooks written for the workers that it hired are the project's,
// and so is the feedback given on an optimisation report of its agents (of a skill, the skill's
// project's; of the engine, no project's), and the settings kept by key for it (those of the
// engine, numbered 0, are no project's). Of an offline task, the task is its maker's, each message
// of its thread its writer's and its feedback its closer's.
class KeptRows {
 public:
  explicit KeptRows(db::Database db) : db_(std::move(db)) {}

  Result<uint64_t> Of(const Context& ctx, std::string_view project_id) const;
  // `bytes` more were written for the project.
  void Add(std::string_view project_id, uint64_t bytes) const;
  // `bytes` more are to be written for the project by a write yet to come: counted from now on, by
  // a count taken anew meanwhile too, until Settle says that the write kept them (they are then
  // as added) or not (they are taken off).
  void Reserve(std::string_view project_id, uint64_t bytes) const;
  void Settle(std::string_view project_id, uint64_t bytes, bool written) const;
  // Counts the project's rows again. A write that adds while the count is taken is counted once at
  // the least.
  Result<void> Recount(const Context& ctx, std::string_view project_id) const;
  // The rows were replaced whole (a database restored): every count is taken anew when next asked.
  void Forget() const;

  // What the database holds for the project, counted now.
  Result<uint64_t> Counted(const Context& ctx, std::string_view project_id) const;

 private:
  struct Count {
    bool taken = false;
    uint64_t bytes = 0;
    uint64_t added = 0;     // By Add, ever: what a count taken meanwhile may not have seen.
    uint64_t reserved = 0;  // By Reserve, not yet settled: what no count can have seen.
  };

  // The count of `project_id`, made where there is none; `mutex_` is held.
  Count& CountOf(std::string_view project_id) const;

  const db::Database db_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Count, std::less<>> counts_;
};

}  // namespace loom::corvane::repository
