/*
 * Puts together the messages for three kinds of generation and sends them through the gateway. SQL
 * and HTML share StreamCode, which sets the task type, names the payer and passes text on as it
 * arrives. Chart options are awaited whole instead, because they are stripped of fences and parsed
 * before they are returned. Failures after the start travel in the `outcome` of the result, so
 * callers have to look at that as well as at the Result.
 */
#include "corvane/ledger/analyst/analyst.h"

#include <utility>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/ledger/analyst/resources.h"

namespace loom::corvane::ledger {
namespace {

constexpr int64_t kMaxSqlTokens = 2048;
constexpr int64_t kMaxChartTokens = 4096;
constexpr int64_t kMaxHtmlTokens = 8192;
constexpr size_t kMaxChartDataBytes = 32'000;
constexpr size_t kMaxLoggedBytes = 200;

llm::Message Rules(std::string_view prompt) { return llm::SystemMessage(std::string(prompt)); }

// Unlike llm::StripCodeFence, this keeps what follows a fence on its own line.
std::string CleanJSON(std::string_view text) {
  // The longer prefix goes first, since removing the bare fence would leave `json` in front of the
  // text. The outer Trim drops the line breaks that stood next to the fences.
  return Trim(TrimSuffix(TrimPrefix(TrimPrefix(Trim(text), "```json"), "```"), "```"));
}

}  // namespace

Result<llm::Answer> Analyst::GenerateSQLStream(const Context& ctx,
                                               const GenerateSQLOptions& options,
                                               const TextSink& on_text) const {
  // Refused before the gateway is called, so an empty prompt starts no billed call.
  if (options.prompt.empty()) return Error("prompt 不能为空");
  // The session id depends on the project alone: the requests of project 7 share `ai-sql-7`.
  llm::ChatRequest request{.messages = options.history,
                           .max_tokens = kMaxSqlTokens,
                           .session_id = fmt::format("ai-sql-{}", options.project_id)};
  request.project_id = std::to_string(options.project_id);
  // The rules go before the history and the new request after it, so the model reads the
  // conversation in order with the current question last.
  request.messages.insert(request.messages.begin(), Rules(resources::kSqlPrompt));
  request.messages.push_back(llm::UserMessage(
      fmt::format("项目ID={} 的请求：{}\n\n请生成 SQL。", options.project_id, options.prompt)));
  return TRY(StreamCode(ctx, "ai_sql_generate", options.prompt, std::move(request), on_text),
             "start llm stream");
}

Result<llm::Answer> Analyst::GenerateHTMLStream(const Context& ctx, uint64_t project_id,
                                                const std::string& prompt,
                                                const TextSink& on_text) const {
  const std::string task =
      fmt::format("为项目 ID={} 生成数据可视化页面。需求：{}", project_id, prompt);
  // StreamCode reads the payer from `project_id`, so it has to be set here.
  return StreamCode(ctx, "ai_html_generate", prompt,
                    {.messages = {Rules(resources::kHtmlPrompt), llm::UserMessage(task)},
                     .max_tokens = kMaxHtmlTokens,
                     .project_id = std::to_string(project_id)},
                    on_text);
}

Result<ChartOption> Analyst::GenerateChartOption(const Context& ctx, const std::string& prompt,
                                                 const std::vector<JsonMap>& rows) const {
  // The cut can fall in the middle of a row, so for large results the model sees JSON that breaks
  // off after 32,000 bytes.
  const std::string task =
      fmt::format("用户请求：{}\n\nSQL 查询结果（JSON）：{}\n\n请生成 ECharts option JSON。",
                  prompt, CutBytes(json::Encode(rows), kMaxChartDataBytes));
  llm::Answer answer =
      TRY(llm_.Call(ctx, {.purpose = "ai_chart_generate", .prompt = prompt},
                    {.messages = {Rules(resources::kChartPrompt), llm::UserMessage(task)},
                     .max_tokens = kMaxChartTokens,
                     .task_type = llm::TaskType::kSimpleChat}));
  // An answer that broke off is handed back as it came, neither stripped nor parsed, so that the
  // model's own failure is reported and not a JSON error that follows from it.
  if (!answer.outcome) return ChartOption{std::move(answer.content), answer.outcome};
  ChartOption chart{.option = CleanJSON(answer.content)};
  if (const auto parsed = Json::Parse(chart.option); !parsed) {
    // Only the logged copy is shortened; the caller gets the full refused text next to the reason.
    log::Warn("generated chart option is not valid JSON",
              {{"error", parsed.error()}, {"raw", CutBytes(chart.option, kMaxLoggedBytes)}});
    chart.outcome = parsed.error().Wrap("invalid json option");
  }
  return chart;
}

Result<llm::Answer> Analyst::StreamCode(const Context& ctx, const char* purpose,
                                        const std::string& prompt, llm::ChatRequest request,
                                        const TextSink& on_text) const {
  request.task_type = llm::TaskType::kCodeGeneration;
  // Built before the request is moved into the call below, because it needs the project id from
  // it.
  const llm::Bill bill{purpose, llm::Payer{request.project_id}, prompt};
  llm_.ObserveCrossProjectAttribution(ctx, purpose, request.project_id);
  return llm_.Call(ctx, bill, std::move(request), [&](const llm::Chunk& chunk) {
    // Chunks without text are skipped, so the sink gets only pieces with content.
    if (!chunk.delta_content.empty()) on_text(chunk.delta_content);
  });
}

}  // namespace loom::corvane::ledger
