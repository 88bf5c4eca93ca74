/*
 * Collects what the web and the knowledge bases say on one sub-question, both as source records to
 * store and as text for the report's prompt. Gather runs the two searches one after the other, and
 * a failure in one leaves the other's findings in place. Web text is parsed into sources line by
 * line, while knowledge hits are converted one to one. Bases named by the task are checked against
 * its project and company before they are searched.
 */
#include "corvane/service/research/gatherer.h"

#include "base/core/regex.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"

namespace loom::corvane::research {
namespace {

using model::DeepResearchSource, model::ResearchSourceType;

constexpr int64_t kHitsPerQuestion = 5;
constexpr size_t kMaxTitleChars = 512;
constexpr size_t kMaxSnippetChars = 2000;
// Limits only the prompt text. The sources are parsed from the whole answer, so one may be listed
// whose text lies beyond the cut.
constexpr size_t kMaxWebMaterialChars = 6000;

std::string Snippet(std::string_view text) { return CutChars(text, kMaxSnippetChars, "…"); }

// Leaves the address empty for ParseWebSources to fill; Gather adds the task and sub-question
// later.
DeepResearchSource WebSource(std::string_view title, std::string_view text = "") {
  return {.source_type = ResearchSourceType::kWeb,
          .title = CutChars(title, kMaxTitleChars),
          .snippet = Snippet(text)};
}

DeepResearchSource KnowledgeSource(const knowledge::SearchResult& hit) {
  return {.source_type = ResearchSourceType::kRag,
          .title = hit.doc_name,
          .doc_name = hit.doc_name,
          .kb_id = hit.kb_id,
          .chunk_id = hit.chunk_id,
          .snippet = Snippet(hit.content),
          .score = hit.score};
}

// Reads the layout of websearch::FormatSearchResults. Any other text is one source as a whole.
std::vector<DeepResearchSource> ParseWebSources(std::string_view question, std::string_view text) {
  // A line "1. **Alpha** more" opens a source titled "Alpha": the lazy group stops at the first
  // closing asterisks.
  static const Regex kTitle(R"(^\d+\.\s*\*\*(.+?)\*\*)");
  static const Regex kAddress(R"(https?://\S+)");

  std::vector<DeepResearchSource> sources;
  for (const std::string& line : SplitTrimmed(text, "\n")) {
    if (const auto title = kTitle.Find(line)) {
      sources.push_back(WebSource(Trim((*title)[1])));
      continue;
    }
    // Lines before the first title belong to no source, and headings are no snippet.
    if (sources.empty() || line.starts_with('#')) continue;
    DeepResearchSource& source = sources.back();
    const auto address = kAddress.Find(line);
    // The first address after a title wins. A line with an address is never taken as the snippet,
    // and once a snippet is set, later lines are dropped.
    if (address && source.url.empty()) source.url = (*address)[0];
    if (!address && source.snippet.empty()) source.snippet = Snippet(line);
  }
  if (sources.empty()) sources.push_back(WebSource(question, text));
  return sources;
}

}  // namespace

Findings Gatherer::Gather(const Context& ctx, const model::DeepResearchTask& task, int64_t sub_no,
                          const std::string& question) const {
  const log::Fields about = {{"task_id", task.task_id}, {"question", question}};
  Findings found;
  if (task.use_web_search) {
    const auto text = web_.Search(ctx, question);
    if (log::WarnIfFailed(text, "deep research: web search failed", about)) {
      found.sources = ParseWebSources(question, *text);
      found.material = fmt::format("\n\n### 子问题 {}：{}\n\n网络搜索结果：\n{}\n", sub_no + 1,
                                   question, CutChars(*text, kMaxWebMaterialChars, "…"));
    }
  }
  if (task.use_rag) {
    const auto hits = RagSearch(ctx, task, question);
    if (log::WarnIfFailed(hits, "deep research: rag search failed", about)) {
      std::ranges::transform(*hits, std::back_inserter(found.sources), KnowledgeSource);
      found.material +=
          fmt::format("\n知识库片段：\n{}\n", knowledge::BuildContextFromResults(*hits));
    }
  }
  // Done after both searches, so that web and knowledge sources alike carry the keys that tie them
  // to their task and sub-question.
  for (DeepResearchSource& source : found.sources) {
    source.task_id = task.task_id;
    source.sub_no = sub_no;
  }
  return found;
}

// A missing provider is returned as an error, which Gather logs as a warning before going on with
// the web findings.
Result<std::vector<knowledge::SearchResult>> Gatherer::RagSearch(
    const Context& ctx, const model::DeepResearchTask& task, std::string_view question) const {
  if (!embedder_.IsConfigured()) return Errorf("embedding provider 未配置");
  const auto query = TRY(embedder_.EmbedSingle(ctx, std::string(question)), "向量化查询失败");

  // The task is given without its list, which may be long: the row says what it names.
  auto listed = tasks_.ListedBases(ctx, task.task_id);
  log::WarnIfFailed(listed, "deep research: parse kb_ids failed", {{"task_id", task.task_id}});
  // Only an unreadable or absent list falls back to the project's bases. A list that is present
  // but empty does not.
  if (!listed || !*listed) {
    return store_.SearchProjectFirst(ctx, query, {task.company_id, task.project_id},
                                     kHitsPerQuestion);
  }
  std::vector<std::string>& searched = **listed;
  // The ids come from the request, and Start stores them unchecked, so they are filtered here. If
  // none passes, the search gets an empty list rather than falling back to other bases.
  std::erase_if(searched, [&](const std::string& kb_id) { return !MaySearch(ctx, task, kb_id); });
  return store_.SearchSimple(ctx, query, searched, kHitsPerQuestion);
}

// A base that cannot be loaded is refused. One that has a project is open to that project alone,
// even when marked shared; one without a project needs the shared mark and the same company.
bool Gatherer::MaySearch(const Context& ctx, const model::DeepResearchTask& task,
                         std::string_view kb_id) const {
  const auto base = store_.GetKnowledgeBase(ctx, kb_id);
  if (!base) return false;
  if (!base->project_id.empty()) return base->project_id == task.project_id;
  // Without the test for an empty company, a task with no company would match a shared base with
  // none, as "" equals "".
  return base->is_shared && !task.company_id.empty() && base->company_id == task.company_id;
}

}  // namespace loom::corvane::research
