#include "skerrit/tray/tray.h"

#include <gtest/gtest.h>

#include "base/task/task_group.h"
#include "testing/basics/temp_dir.h"

namespace loom::skerrit::tray {
namespace {

// Notes all that is shown or opened.
struct FakeDesktop final : Desktop {
  struct Icon final : TrayIcon {
    explicit Icon(Queue<std::string>& queue) : events(queue) {}
    ~Icon() override { events.TrySend("removed"); }
    void SetTooltip(std::string_view text) override { events.TrySend(std::string(text)); }
    void SetItemTitle(size_t, std::string_view title) override {
      events.TrySend(std::string(title));
    }

    Queue<std::string>& events;
  };

  Result<std::unique_ptr<TrayIcon>> ShowIcon(std::vector<MenuItem> items) override {
    menu = std::move(items);
    return std::make_unique<Icon>(events);
  }
  Result<void> Open(const std::string& path) override {
    events.TrySend(path);
    return {};
  }

  std::string Next() { return events.Receive(Context::Background().WithTimeout(30s)).value(); }
  void Click(std::string_view title) {
    std::ranges::find(menu, title, &MenuItem::title)->on_click();
  }

  std::vector<MenuItem> menu;
  Queue<std::string> events{16};
};

TEST(TrayTest, ShowsTheStatusOpensTheLogsAndQuits) {
  const test::TempDir dir;
  const config::Config config{.log = {.file = dir.Write("a&b/node.log", "")}};
  FakeDesktop desktop;
  const Canceller quit;
  Tray tray(config, desktop, [&] { quit.Cancel(); });
  tray.UpdateStatus("connecting");
  TaskGroup running("test", quit.context());
  running.Spawn([&](const Context& ctx) { tray.Run(ctx); });

  EXPECT_EQ(desktop.Next(), "Velmora Enterprise AI Engine - Skerrit");
  EXPECT_EQ(desktop.Next(), "Status: Connecting...");
  EXPECT_EQ(desktop.Next(), "Velmora Skerrit - connecting");
  desktop.Click("Open Logs");
  EXPECT_EQ(desktop.Next(), dir.Path("a&b"));
  desktop.Click("Quit");
  EXPECT_EQ(desktop.Next(), "removed");
}

}  // namespace
}  // namespace loom::skerrit::tray
