#include "corvane/tools/browser/browser_tool.h"

#include "base/core/text.h"
#include "corvane/llm/tool_schema.h"
#include "corvane/tools/arguments/arguments.h"

namespace loom::corvane::tools {
namespace {

using browser::Manager;
using llm::Param;

struct Action {
  std::string_view name;
  std::string_view subject;  // The argument that it needs.
  Result<std::string> (Manager::*perform)(const Context&, std::string_view);
};

constexpr std::array kActions = {
    Action{"browse_url", "url", &Manager::BrowseURL},
    Action{"web_search", "query", &Manager::WebSearch},
    Action{"extract_page_content", "url", &Manager::ExtractContent},
    Action{"take_screenshot", "url", &Manager::TakeScreenshot},
};

std::vector<std::string> ActionNames() {
  std::vector<std::string> names;
  for (const Action& action : kActions) names.emplace_back(action.name);
  return names;
}

Result<std::string> BrowserAction(Manager& manager, const Context& ctx, std::string_view text) {
  const Json arguments = TRY(llm::ParseToolCallArguments(text));
  const std::string valid = Join(ActionNames(), ", ");
  const auto name = TRY_OR(RequiredArg(arguments, "action"), Errorf("{}. Valid: {}", error, valid));
  const auto action = std::ranges::find(kActions, name, &Action::name);
  if (action == kActions.end()) return Errorf("unknown action {}. Valid: {}", Quote(name), valid);
  const auto subject =
      TRY_OR(RequiredArg(arguments, action->subject), Errorf("{} for {}", error, name));
  return std::invoke(action->perform, manager, ctx, subject);
}

}  // namespace

void RegisterPlaywrightTool(llm::ToolRegistry& registry, Manager& manager) {
  registry.Register(
      "browser",
      "浏览器自动化工具 (Playwright/Chromium)。支持四个操作:\n\n"
      "- browse_url: 打开网页并获取 JS 渲染后的文本内容\n"
      "- web_search: 通过搜索引擎搜索并返回结果\n"
      "- extract_page_content: 提取网页结构化内容(标题/正文/链接列表)\n"
      "- take_screenshot: 截取网页截图，返回截图文件路径\n\n"
      "安全限制: 禁止访问 localhost/内网地址，可配置域名白名单。默认超时30秒。",
      llm::Schema(
          {Param::String("action", "操作类型: " + Join(ActionNames(), " / "))
               .OneOf(ActionNames())
               .Required(),
           Param::String("url",
                         "目标 URL（browse_url / extract_page_content / take_screenshot 时必填）"),
           Param::String("query", "搜索关键词（web_search 时必填）"),
           Param::Integer("timeout", "超时秒数（默认30）")}),
      std::bind_front(BrowserAction, std::ref(manager)));
}

}  // namespace loom::corvane::tools
