/*
 * Puts the questions of an arbitration to the model and turns the answers into typed results.
 * Proposals, reviews and conflicts go the same way: check that a model is there, render a prompt,
 * send it through Ask under a role, cut the JSON out of the answer and decode it, or build a
 * substitute. The decision is left as text, and AsksForHuman then scans it for phrases that hand
 * the case to a person. A failed call is returned as an error; only an unreadable answer is
 * replaced.
 */
#include "corvane/agent/org/arbitration/panel.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/agent/org/arbitration/resources.h"
#include "corvane/llm/gateway.h"

namespace loom::corvane::agent {
namespace {

namespace prompts = org::arbitration::resources;
using model::AgentProposal, model::ConflictPoint;

// The roles are sent as system messages. The first three demand JSON because their answers are
// decoded; the CEO's does not, as its answer is kept as text.
constexpr std::string_view kExpertRole =
    "你是一个独立的专家 Agent。请基于议题给出你的独立方案，不要考虑其他 Agent 可能的观点。"
    "输出 JSON 格式。";
constexpr std::string_view kReviewerRole =
    "你是一位公正、严谨的评审专家。请客观评审给出的方案，指出优点和不足。输出 JSON 格式。";
constexpr std::string_view kAnalystRole =
    "你是一位专业的冲突分析专家。请客观分析方案之间的差异和冲突点，输出 JSON 数组格式。";
constexpr std::string_view kCeoRole =
    "你是一位身经百战的 CEO，具有极强的综合判断力和决策能力。"
    "请综合各方意见，做出公正、明确的最终决策。";

constexpr size_t kLoggedAnswerBytes = 200;
constexpr int64_t kNeutralScore = 50;

// What is decoded from a reviewer's answer. The two agent ids are not among the fields, since
// Review takes them from its arguments.
struct ReviewAnswer {
  std::string review;
  int64_t score = 0;
  bool conflict_found = false;
};
JSON_FIELDS(ReviewAnswer, review, score, conflict_found);

}  // namespace

// The attribution is put on the panel's own context, so it reaches each call made through Ask and
// leaves the caller's context as it was.
ArbitrationPanel::ArbitrationPanel(llm::Gateway& llm, const Context& ctx, std::string project_id,
                                   std::string topic)
    : llm_(llm),
      ctx_(llm::WithAttributionIfEmpty(ctx, {.project_id = std::move(project_id)})),
      topic_(std::move(topic)) {}

Result<AgentProposal> ArbitrationPanel::Propose(std::string_view agent_id) const {
  TRY(RequireModel());
  const std::string prompt =
      Render(prompts::kProposalPrompt, {{"topic", topic_}, {"agent_id", agent_id}});
  const std::string answer = llm::ExtractJson(TRY(Ask(kExpertRole, prompt), "llm call"));
  const auto decoded = json::Decode<AgentProposal>(answer);
  log::WarnIfFailed(decoded, "failed to parse agent proposal JSON",
                    {{"raw", CutBytes(answer, kLoggedAnswerBytes)}});
  // An answer that does not decode becomes the proposal text itself, with the other fields at
  // their defaults, so the agent still takes part.
  AgentProposal proposal = decoded.value_or(AgentProposal{.proposal = answer});
  // Set last, over whatever id the model wrote, because reviews and decision logs are matched to
  // proposals by this id.
  proposal.agent_id = agent_id;
  return proposal;
}

Result<model::ReviewEntry> ArbitrationPanel::Review(std::string_view reviewer_id,
                                                    const AgentProposal& target) const {
  TRY(RequireModel());
  const std::string prompt = Render(prompts::kReviewPrompt, {{"topic", topic_},
                                                             {"agent_id", target.agent_id},
                                                             {"proposal", target.proposal},
                                                             {"rationale", target.rationale},
                                                             {"priority", target.priority}});
  const std::string answer = llm::ExtractJson(TRY(Ask(kReviewerRole, prompt)));
  // Plain text such as "good, but costly" becomes the comment with a score of 50 and no conflict,
  // where the struct alone would give a score of 0.
  const auto opinion = json::Decode<ReviewAnswer>(answer).value_or(
      ReviewAnswer{.review = answer, .score = kNeutralScore});
  return model::ReviewEntry{.reviewer_agent_id = std::string(reviewer_id),
                            .target_agent_id = target.agent_id,
                            .score = opinion.score,
                            .comment = opinion.review,
                            .conflict_found = opinion.conflict_found};
}

Result<std::vector<ConflictPoint>> ArbitrationPanel::FindConflicts(
    const std::vector<AgentProposal>& proposals) const {
  TRY(RequireModel());
  const std::string prompt = Render(prompts::kConflictsPrompt,
                                    {{"topic", topic_}, {"proposals", json::Encode(proposals)}});
  const std::string answer =
      llm::ExtractJson(TRY(Ask(kAnalystRole, prompt), "llm conflict detection"));
  auto conflicts = json::Decode<std::vector<ConflictPoint>>(answer);
  if (log::WarnIfFailed(conflicts, "failed to parse conflict points JSON",
                        {{"raw", CutBytes(answer, kLoggedAnswerBytes)}})) {
    // An empty array decodes well and is returned as it is: the model found no conflicts. Only an
    // unreadable answer reaches the substitute below.
    return conflicts;
  }
  // A single general conflict, so that the decision is not told that there are none when the
  // analysis could not be read.
  return std::vector{ConflictPoint{.type = "contradiction",
                                   .description = "各 Agent 方案存在差异，需进一步分析",
                                   .severity = "medium"}};
}

Result<std::string> ArbitrationPanel::Decide(const model::ArbitrationCase& dispute,
                                             const std::vector<model::DecisionLog>& logs) const {
  // Proposals and conflict points are already JSON in the row and go in unchanged. Only the logs
  // need encoding, and they carry the reviews.
  const std::string prompt =
      Render(prompts::kDecisionPrompt, {{"topic", topic_},
                                        {"proposals", dispute.agent_proposals},
                                        {"reviews", json::Encode(logs)},
                                        {"conflicts", dispute.conflict_points}});
  return TRY(Ask(kCeoRole, prompt), "llm resolve");
}

Result<void> ArbitrationPanel::RequireModel() const {
  if (!llm_.IsConfigured()) return Error("llm router unavailable");
  return {};
}

Result<std::string> ArbitrationPanel::Ask(std::string_view system_prompt,
                                          const std::string& user_prompt) const {
  llm::ChatRequest request{
      .messages = {llm::SystemMessage(std::string(system_prompt)), llm::UserMessage(user_prompt)},
      .stream = true,
      .task_type = llm::TaskType::kComplexReasoning};
  // Both prompts were copied into the request, so the bill can still be made from them here,
  // before the request is moved away.
  const auto bill = llm::AgentBill("arbitration", Join({system_prompt, user_prompt}, "\n"));
  const llm::Answer answer = TRY(llm_.Call(ctx_, bill, std::move(request)), "llm stream call");
  // A call that came back can still carry a failed outcome. Without this test its content would
  // pass for a full answer.
  TRY(answer.outcome);
  return answer.content;
}

// Looks at each occurrence of each phrase, so a negated one does not hide a later plain one. In
// "不需要人工介入，但建议人工处理" the first phrase follows "不" and is passed over, but the last follows "但", and
// the result is true.
bool AsksForHuman(std::string_view decision) {
  for (const std::string_view phrase : {"需要人工介入", "需要人工决策", "建议人工处理"}) {
    for (size_t at = decision.find(phrase); at != std::string_view::npos;
         at = decision.find(phrase, at + phrase.size())) {
      const std::string_view before = decision.substr(0, at);
      // Only the character directly before the phrase counts. At the start of the text `before` is
      // empty, and the phrase counts as a call.
      if (!before.ends_with("不") && !before.ends_with("无")) return true;
    }
  }
  return false;
}

}  // namespace loom::corvane::agent
