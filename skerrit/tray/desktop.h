#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"

namespace loom::skerrit::tray {

struct MenuItem {
  std::string title;  // Empty for a separator.
  std::string tooltip;
  // Called on the icon's own thread. An item without one is shown disabled.
  std::function<void()> on_click;
};

// An icon in the notification area, shown until it is destroyed. It may be used from any thread.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;

  virtual void SetTooltip(std::string_view text) = 0;
  virtual void SetItemTitle(size_t position, std::string_view title) = 0;
};

// All that the node asks of the user's desktop.
class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual Result<std::unique_ptr<TrayIcon>> ShowIcon(std::vector<MenuItem> menu) = 0;
  // Has the system open a folder or a file, without a command interpreter and without waiting.
  virtual Result<void> Open(const std::string& path) = 0;
};

// The desktop of the system that this runs on.
std::unique_ptr<Desktop> NewDesktop();

}  // namespace loom::skerrit::tray
