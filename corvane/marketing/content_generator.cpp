/*
 * Turns a brief into marketing copy with a single model call. The content type picks a row of
 * kWriters, whose function fills a prompt template from the brief, and GenerateContent sends the
 * result through the gateway. TitleOf is separate and finds a title in finished copy.
 */
#include "corvane/marketing/content_generator.h"

#include <algorithm>
#include <array>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/marketing/resources.h"

namespace loom::corvane::marketing {
namespace {

struct Prompts {
  std::string system;
  std::string user;
};

// Expects the platform in lower case, as the callers pass it. An unknown or empty platform gets
// the general hint.
std::string_view SocialGuidance(std::string_view platform) {
  if (platform == "twitter")
    return "- 字数限制: 280字符以内\n- 风格: 简洁有力、易于传播\n- 可包含1-2个相关hashtag";
  if (platform == "facebook")
    return "- 风格: 亲切、互动性强\n- 长度: 100-500字符\n- 可包含emoji和情感表达";
  if (platform == "linkedin")
    return "- 风格: 专业、商业洞察导向\n- 长度: 500-1500字符\n- 可包含行业标签";
  return "- 长度适中，适合社交媒体传播";
}

std::string_view AdGuidance(std::string_view platform) {
  if (platform == "google")
    return "- 标题: 30字符以内\n- 描述: 90字符以内\n- 包含明确的价值主张和行动号召";
  if (platform == "facebook")
    return "- 标题: 40字符以内\n- 正文: 125字符以内\n- 视觉导向，强调情感共鸣";
  if (platform == "linkedin")
    return "- 标题: 50字符以内\n- 正文: 100字符以内\n- 专业调性，侧重商业价值";
  return "- 简短有力，突出核心卖点";
}

Prompts BlogPost(const Brief& brief) {
  return {"你是一位资深的内容营销专家和SEO优化师。请撰写高质量的博客文章。",
          Render(resources::kBlogPrompt, {{"topic", brief.topic},
                                          {"keywords", brief.keywords},
                                          {"product", brief.product_info}})};
}

// The prompts show the channel as the brief spells it, and only the lookup of the guidance uses
// lower case. "LinkedIn" thus stays as written and still finds its rules.
Prompts SocialPost(const Brief& brief) {
  return {
      fmt::format("你是一位{}平台的社交媒体营销专家。请撰写营销帖子。", brief.channel),
      Render(resources::kSocialPostPrompt, {{"platform", brief.channel},
                                            {"product", brief.product_info},
                                            {"audience", brief.target},
                                            {"guidance", SocialGuidance(ToLower(brief.channel))}})};
}

Prompts EmailCopy(const Brief& brief) {
  return {"你是一位专业的邮件营销专家。请撰写营销邮件。",
          Render(resources::kEmailPrompt, {{"audience", brief.target},
                                           {"product", brief.product_info},
                                           {"goal", brief.campaign_goal}})};
}

Prompts AdCopy(const Brief& brief) {
  return {fmt::format("你是一位{}广告平台的优化师。请撰写广告文案。", brief.channel),
          Render(resources::kAdPrompt, {{"platform", brief.channel},
                                        {"product", brief.product_info},
                                        {"budget", brief.budget},
                                        {"guidance", AdGuidance(ToLower(brief.channel))}})};
}

// Ties a content type to the function that builds its prompts.
struct Writer {
  std::string_view content_type;
  Prompts (*prompts)(const Brief&);
};

// The one list of supported types: IsContentType and GenerateContent both look here. A new type
// needs a prompt function, a row and a larger array size.
constexpr std::array<Writer, 4> kWriters{{{"blog", BlogPost},
                                          {"social_post", SocialPost},
                                          {"email_copy", EmailCopy},
                                          {"ad_copy", AdCopy}}};

// The pointer leads into the constant table, so it stays valid for the whole run. Null means that
// the type is unknown, and the match is case-sensitive.
const Writer* WriterOf(std::string_view content_type) {
  const auto* writer = std::ranges::find(kWriters, content_type, &Writer::content_type);
  return writer == kWriters.end() ? nullptr : writer;
}

}  // namespace

bool IsContentType(std::string_view content_type) { return WriterOf(content_type) != nullptr; }

std::string TitleOf(std::string_view copy) {
  // The lines are searched twice, so a heading further down still wins over a "Subject:" line
  // above it.
  const std::vector<std::string> lines = SplitTrimmed(copy, "\n");
  for (const std::string& line : lines) {
    // Only the first two heading levels count, since "### " starts with neither prefix. The inner
    // TrimPrefix leaves "# Title" as it is, and the outer one then removes its mark.
    if (line.starts_with("## ") || line.starts_with("# "))
      return TrimPrefix(TrimPrefix(line, "## "), "# ");
  }
  for (const std::string& line : lines) {
    if (line.starts_with("Subject:")) return Trim(TrimPrefix(line, "Subject:"));
  }
  // Cuts the copy itself, not its first line, so this title can contain line breaks.
  return CutChars(copy, 100, "...");
}

Result<std::string> ContentGenerator::GenerateContent(const Context& ctx,
                                                      const Brief& brief) const {
  // The type and the gateway's configuration are checked before any prompt is built, so these
  // failures cost no model call.
  const Writer* writer = WriterOf(brief.content_type);
  if (writer == nullptr) return Errorf("unsupported content type: {}", brief.content_type);
  if (!llm_.IsConfigured()) return Error("llm router not configured");

  const auto [system, user] = writer->prompts(brief);
  // The bill takes both prompts as one text, while the request below sends them as separate
  // messages.
  const llm::Bill bill{.purpose = "marketing_content_gen", .prompt = system + "\n" + user};
  const llm::ChatRequest request{.messages = {llm::SystemMessage(system), llm::UserMessage(user)},
                                 .task_type = llm::TaskType::kComplexReasoning};
  const llm::Answer answer = TRY(llm_.Call(ctx, bill, request), "llm stream chat");
  // A call that returned an answer can still carry an error in its outcome. Content that came with
  // such an error is dropped, not returned as finished copy.
  TRY(answer.outcome, "llm chunk error");
  // Makes an empty answer a failure, so a successful result always has text.
  if (answer.content.empty()) return Error("llm returned empty content");
  return answer.content;
}

}  // namespace loom::corvane::marketing
