/*
 * Turns logged interactions into reusable examples and finds those that resemble a new request.
 * Feedback is written onto the logged turn, and promotion later reads it to decide which text
 * counts as the best answer. The study is stored with an embedding of its prompt, and FindSimilar
 * embeds the new request to search by it. FormatCases then renders what was found for the system
 * prompt. Both writes pass through `rows_`, which is told their size in bytes.
 */
#include "corvane/service/guided/case_library.h"

#include "base/core/utf8.h"
#include "base/log/log.h"

namespace loom::corvane::guided {
namespace {

constexpr double kPromotedQuality = 8;
// Three examples of at most 500 and 800 characters add roughly 3 * 1300 = 3900 characters to a
// prompt, besides the labels.
constexpr int64_t kExamplesPerTurn = 3;
constexpr size_t kMaxRequestChars = 500;
constexpr size_t kMaxOutputChars = 800;

}  // namespace

Result<std::string> CaseLibrary::InteractionSessionID(const Context& ctx,
                                                      std::string_view project_id,
                                                      uint64_t interaction_id) const {
  const auto turn = TRY(interactions_.GetByID(ctx, interaction_id));
  // The turn is looked up by its id alone, so the project is compared afterwards. The error has
  // the kind and wording of a missing turn and does not reveal that the id exists elsewhere.
  if (turn.project_id != project_id) {
    return Error(ErrorKind::kNotFound, fmt::format("interaction {} not found", interaction_id));
  }
  return turn.session_id;
}

Result<void> CaseLibrary::RecordFeedback(const Context& ctx, std::string_view project_id,
                                         uint64_t interaction_id, std::string_view type,
                                         std::string_view note) const {
  // A note that replaces another is counted whole until the rows are counted again.
  return rows_.Keep(ctx, project_id, note.size(),
                    [&] { return interactions_.UpdateFeedback(ctx, interaction_id, type, note); });
}

Result<void> CaseLibrary::PromoteToCaseStudy(const Context& ctx, const Promotion& promotion) const {
  const auto turn = TRY(interactions_.GetByID(ctx, promotion.interaction_id), "get interaction");
  if (turn.feedback_type == FeedbackType::kRejected) {
    return Errorf("cannot promote rejected interaction");
  }
  // The note replaces the model's answer only when it is a correction. A modified turn with an
  // empty note falls back to the output, so the best answer is not blanked. The model's own text
  // is kept in `original_output` either way.
  const bool corrected =
      turn.feedback_type == FeedbackType::kModified && !turn.feedback_note.empty();
  model::CaseStudy study{.company_id = promotion.owner.company_id,
                         .project_id = promotion.owner.project_id,
                         .task_type = turn.interaction_type,
                         .original_req = turn.prompt,
                         .best_output = corrected ? turn.feedback_note : turn.output,
                         .original_output = turn.output,
                         .feedback_type = turn.feedback_type,
                         .tags = json::Encode(promotion.tags),
                         .quality_score = kPromotedQuality,
                         .source_session = turn.session_id,
                         .metadata = "{}"};
  // A failed embedding does not stop the promotion: the study is then stored with an empty vector,
  // which adds 0 bytes to the size below.
  const auto vector = embedder_.EmbedSingle(ctx, turn.prompt).value_or(llm::Embedding());
  // Counts the texts that may be long, and the vector at its size in memory: 1000 floats of 4
  // bytes add 4000.
  const uint64_t kept = study.original_req.size() + study.best_output.size() +
                        study.original_output.size() + study.tags.size() + study.metadata.size() +
                        sizeof(float) * vector.size();
  TRY(rows_.Keep(ctx, study.project_id, kept,
                 [&] { return store_.CreateCaseStudy(ctx, study, vector); }),
      "create case study");
  log::Info("interaction promoted to case study",
            {{"interaction_id", turn.id}, {"case_id", study.case_id}});
  return {};
}

std::vector<model::CaseStudy> CaseLibrary::FindSimilar(
    const Context& ctx, std::string_view request, const repository::KnowledgeScope& scope) const {
  // Without an embedder a turn simply gets no examples, and no warning is logged for it.
  if (!embedder_.IsConfigured()) return {};
  const auto vector = embedder_.EmbedSingle(ctx, std::string(request));
  if (!log::WarnIfFailed(vector, "embed query for few-shot failed")) return {};
  auto cases = store_.SearchCaseStudies(ctx, *vector, scope, kExamplesPerTurn);
  if (!log::WarnIfFailed(cases, "few-shot case search failed")) return {};
  return std::move(*cases);
}

std::string FormatCases(std::span<const model::CaseStudy> cases) {
  std::string block;
  // The number is raised before it is printed, so the first case is 1. No cases give an empty
  // string.
  for (size_t number = 0; const model::CaseStudy& study : cases) {
    block += fmt::format("--- 案例 {} ---\n任务类型: {}\n用户请求: {}\n优秀结果: {}\n\n", ++number,
                         study.task_type, CutChars(study.original_req, kMaxRequestChars, "..."),
                         CutChars(study.best_output, kMaxOutputChars, "..."));
  }
  return block;
}

}  // namespace loom::corvane::guided
