/*
 * Runs a Node script as a child process for each browser action and turns the one JSON object it
 * prints into plain text. NewManager is the gate: it hands out a Manager only once node, the
 * script and a temporary folder are there and HealthCheck has passed. The page actions first turn
 * their URL into a checked flag with UrlFlag, then call Run, which waits for the single permit,
 * starts the child and decodes its reply. WebSearch sends a query instead of an address, so it
 * goes straight to Run.
 */
#include "corvane/browser/manager.h"

#include "base/core/clock.h"
#include "base/core/text.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/path.h"
#include "base/os/run.h"
#include "corvane/browser/url_guard.h"

namespace loom::corvane::browser {

struct Link {
  std::string text;
  std::string href;
};
JSON_FIELDS(Link, text, href);

// The one object that the script prints.
struct ScriptReply {
  // False until a reply sets it; HealthCheck and Run both take false as a failure.
  bool ok = false;
  std::string error;
  std::string title;
  std::string url;
  std::string content;
  std::string text;
  std::vector<Link> links;
  std::vector<std::string> results;
  int64_t results_count = 0;
  std::string query;
  std::string screenshot_path;
};
JSON_FIELDS(ScriptReply, ok, error, title, url, content, text, links, results, results_count, query,
            screenshot_path);

namespace {

constexpr auto kScript = "scripts/browser-tool.js";
// HealthCheck has no caller's context to bound it, so this limit keeps a hanging browser from
// holding up NewManager.
constexpr Duration kHealthCheckLimit = 10s;
constexpr size_t kShownLinks = 30;
constexpr int kScreenshotMode = 0600;

// The first root that has the script wins: the working directory, then corvane below it, then the
// program's own folder. The path is made absolute where possible, so that it does not depend on
// the working directory later.
std::optional<std::string> FindScript() {
  std::vector<std::string> roots{".", "corvane"};
  if (const auto program = os::ExecutablePath()) roots.push_back(os::DirName(*program));
  for (const std::string& root : roots) {
    const std::string path = os::JoinPath(root, kScript);
    if (os::Exists(path)) return os::AbsolutePath(path).value_or(path);
  }
  return std::nullopt;
}

std::string PageText(const ScriptReply& page, std::string_view body) {
  return fmt::format("Title: {}\nURL: {}\n---\n{}", page.title, page.url, body);
}

// With 42 links the heading says 42, 30 are listed and the last line reports 12 more. No links
// give an empty string, so the page text ends without a heading.
std::string LinkList(std::span<const Link> links) {
  if (links.empty()) return "";
  std::string text = fmt::format("\n---\nLinks ({}):\n", links.size());
  // span::first requires a count within the span, hence the min for short lists.
  for (const Link& link : links.first(std::min(links.size(), kShownLinks))) {
    text += fmt::format("- {} ({})\n", link.text, link.href);
  }
  if (links.size() > kShownLinks) {
    text += fmt::format("...[truncated, {} more links]", links.size() - kShownLinks);
  }
  return text;
}

}  // namespace

std::unique_ptr<Manager> NewManager(config::BrowserConfig config) {
  if (!config.enabled) {
    log::Info("browser tools disabled by config");
    return nullptr;
  }
  const auto node = os::FindExecutable("node");
  if (!log::WarnIfFailed(node, "node not found in PATH, browser tools disabled")) return nullptr;
  const auto script = FindScript();
  if (!script) {
    log::Warn("browser-tool.js not found, browser tools disabled");
    return nullptr;
  }

  // A limit of zero or less falls back to the built-in one, so timeout_sec 0 becomes 30 and does
  // not end every run at once.
  const config::BrowserConfig defaults;
  if (config.timeout_sec <= 0) config.timeout_sec = defaults.timeout_sec;
  if (config.max_concurrent <= 0) config.max_concurrent = defaults.max_concurrent;
  // The pages that it takes may be anyone's: out of the reach of the host's other accounts.
  auto temporary = os::TempFolder::Make("corvane-browser-");
  if (!log::WarnIfFailed(temporary,
                         "no temporary folder for the browser, browser tools disabled")) {
    return nullptr;
  }
  auto manager = std::make_unique<Manager>(config, *node, *script, std::move(*temporary));
  // Comes last because it runs the node and script that the manager holds. On failure the manager
  // is destroyed on return, along with the TempFolder it owns.
  if (!log::WarnIfFailed(manager->HealthCheck(),
                         "playwright/chromium not available, browser tools disabled")) {
    return nullptr;
  }
  log::Info("browser manager initialized", {{"script", *script},
                                            {"timeout_sec", config.timeout_sec},
                                            {"max_concurrent", config.max_concurrent}});
  return manager;
}

Manager::~Manager() { log::Info("browser manager closed"); }

// Calls os::Run directly, without taking a turn. A failed process is reported with its stderr
// before its output is parsed.
Result<void> Manager::HealthCheck() const {
  const auto run = os::Run(Context::Background().WithTimeout(kHealthCheckLimit),
                           {.program = node_, .args = {script_, "check"}});
  TRY_OR(run.outcome, Errorf("browser health check: {} (stderr: {})", error, run.err.text));
  const auto reply = TRY(json::Decode<ScriptReply>(run.out.text), "parse health check result");
  if (!reply.ok) return Errorf("browser health check failed: {}", reply.error);
  return {};
}

Result<std::string> Manager::BrowseURL(const Context& ctx, std::string_view url) {
  const std::string target = TRY(UrlFlag(url));
  const ScriptReply page = TRY(Run(ctx, "navigate", {target}));
  return PageText(page, page.content);
}

Result<std::string> Manager::WebSearch(const Context& ctx, std::string_view query) {
  if (IsBlank(query)) return Error("query is required");
  // Flag and query form one argument, so a query such as "--output=x" stays a value and does not
  // become a flag of its own.
  const ScriptReply found = TRY(Run(ctx, "search", {fmt::format("--query={}", query)}));
  if (found.results_count == 0) return fmt::format("Search query: {}\nNo results found.", query);
  std::string text =
      fmt::format("Search results for: {} ({} results)\n", found.query, found.results_count);
  for (int rank = 0; const std::string& result : found.results) {
    text += fmt::format("{}. {}\n", ++rank, result);
  }
  return text;
}

Result<std::string> Manager::ExtractContent(const Context& ctx, std::string_view url) {
  const std::string target = TRY(UrlFlag(url));
  const ScriptReply page = TRY(Run(ctx, "extract", {target}));
  return PageText(page, page.text) + LinkList(page.links);
}

Result<std::string> Manager::TakeScreenshot(const Context& ctx, std::string_view url) {
  const std::string target = TRY(UrlFlag(url));
  const std::string file = os::JoinPath(
      temporary_.path(), fmt::format("qx_screenshot_{}.png", SystemClock().Now().UnixNano()));
  // The mode can be set only after the run, since the browser creates the file. If that fails, it
  // is logged and the screenshot is still reported.
  const ScriptReply page = TRY(Run(ctx, "screenshot", {target, "--output=" + file}));
  // Whatever mode the browser wrote it with.
  log::WarnIfFailed(os::SetMode(file, kScreenshotMode), "keeping a screenshot private failed",
                    {{"path", file}});
  return fmt::format("Screenshot captured\nTitle: {}\nURL: {}\nPath: {}", page.title, page.url,
                     page.screenshot_path);
}

// Passes on the form that AllowedUrl returns, not the caller's text, so that the browser is given
// what was checked.
Result<std::string> Manager::UrlFlag(std::string_view url) const {
  return "--url=" + TRY(AllowedUrl(url, config_.domain_whitelist));
}

Result<ScriptReply> Manager::Run(const Context& ctx, const std::string& action,
                                 std::vector<std::string> flags) {
  // Held until this returns. Waiting is bounded by ctx alone: the timeout below starts once the
  // turn is had, so a queue does not eat into it.
  const Semaphore::Permit turn = TRY(turn_.Acquire(ctx), "browser {}", action);
  flags.insert(flags.begin(), {script_, action});
  const auto run = os::Run(ctx.WithTimeout(Seconds(config_.timeout_sec)),
                           {.program = node_, .args = std::move(flags)});
  // Decoded before the outcome is looked at, because a script that fails may still print its own
  // reason. A failed run that printed {"ok":false,"error":"no page"} gives "browser navigate: no
  // page"; one without a usable error gives the outcome and stderr.
  auto reply = json::Decode<ScriptReply>(run.out.text);
  if (!run.outcome && (!reply || reply->error.empty())) {
    return Errorf("browser {}: {} (stderr: {})", action, run.outcome.error(), Trim(run.err.text));
  }
  if (!reply) {
    return Errorf("parse browser {} result: {} (stdout: {})", action, reply.error(), run.out.text);
  }
  // The reply is decoded by now, and a failed process has a non-empty error in it. Such a run is a
  // failure even if its reply says ok.
  if (!run.outcome || !reply->ok) return Errorf("browser {}: {}", action, reply->error);
  return reply;
}

}  // namespace loom::corvane::browser
