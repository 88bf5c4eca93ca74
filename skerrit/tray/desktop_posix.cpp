#include "skerrit/tray/desktop.h"

namespace loom::skerrit::tray {
namespace {

// Outside Windows the node is a daemon.
class NoDesktop final : public Desktop {
 public:
  Result<std::unique_ptr<TrayIcon>> ShowIcon(std::vector<MenuItem>) override {
    return Error("this system has no notification area");
  }
  Result<void> Open(const std::string&) override {
    return Error("this system has no file manager");
  }
};

}  // namespace

std::unique_ptr<Desktop> NewDesktop() { return std::make_unique<NoDesktop>(); }

}  // namespace loom::skerrit::tray
