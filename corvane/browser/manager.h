#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/os/temp_folder.h"
#include "base/task/semaphore.h"
#include "corvane/config/config.h"

namespace loom::corvane::browser {

struct ScriptReply;

// Reads the web with a headless browser, by running scripts/browser-tool.js once for each action.
// The results are texts for a model. Thread-safe; actions take turns.
class Manager {
 public:
  // Screenshots are kept in `temporary`, the engine's own, for as long as this lives.
  Manager(config::BrowserConfig config, std::string node, std::string script,
          os::TempFolder temporary)
      : config_(std::move(config)),
        node_(std::move(node)),
        script_(std::move(script)),
        temporary_(std::move(temporary)) {}
  ~Manager();

  // Whether the script can start its browser.
  Result<void> HealthCheck() const;

  Result<std::string> BrowseURL(const Context& ctx, std::string_view url);
  Result<std::string> WebSearch(const Context& ctx, std::string_view query);
  Result<std::string> ExtractContent(const Context& ctx, std::string_view url);
  // The image, its user's alone, stays in the temporary folder while this lives.
  Result<std::string> TakeScreenshot(const Context& ctx, std::string_view url);

 private:
  Result<std::string> UrlFlag(std::string_view url) const;
  Result<ScriptReply> Run(const Context& ctx, const std::string& action,
                          std::vector<std::string> flags);

  const config::BrowserConfig config_;
  const std::string node_;
  const std::string script_;
  const os::TempFolder temporary_;
  Semaphore turn_{1};
};

// Null, with the reason logged, when the browser is switched off or does not work.
std::unique_ptr<Manager> NewManager(config::BrowserConfig config);

}  // namespace loom::corvane::browser
