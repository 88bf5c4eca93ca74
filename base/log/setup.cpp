/*
 * Turns Settings into the process-wide logger and records the descriptor limit at a program's
 * start. Init reads the level, has MakeSink choose between the console alone and file plus
 * console, and installs both together.
 */
#include "base/log/setup.h"

#include <cstdio>

#include "base/core/text.h"
#include "base/log/format.h"
#include "base/log/rotating_file.h"
#include "base/log/sink.h"

namespace loom::log {
namespace {

constexpr int64_t kDefaultMaxMegabytes = 100;

class FileAndConsoleSink final : public Sink {
 public:
  explicit FileAndConsoleSink(RotatingFile::Options options)
      : file_(std::move(options), SystemClock()) {}

  void Write(const Record& record) override {
    // The file comes first, so a record it refuses is not shown on the console either. The report
    // goes straight to stderr because a sink must not log.
    if (const auto written = file_.Append(JsonLine(record)); !written) {
      std::fputs(fmt::format("log record lost: {}\n", written.error()).c_str(), stderr);
      return;
    }
    PrintLine(ConsoleLine(record, ShowCaller::kYes));
  }

 private:
  RotatingFile file_;
};

std::shared_ptr<Sink> MakeSink(const Settings& settings) {
  if (settings.file.empty()) return std::make_shared<ConsoleSink>();
  // A negative size takes the default too; the shift below makes 100 into 104857600 bytes.
  const int64_t megabytes = settings.max_size > 0 ? settings.max_size : kDefaultMaxMegabytes;
  return std::make_shared<FileAndConsoleSink>(RotatingFile::Options{
      .path = settings.file,
      .max_bytes = megabytes << 20,
      .max_backups = settings.max_backups,
      .max_age = Days(settings.max_age),
      .compress = settings.compress,
  });
}

}  // namespace

Level ParseLevel(std::string_view name) {
  // Relies on the levels being numbered without gaps from 0, with kDisabled last.
  for (int i = 0; i <= static_cast<int>(Level::kDisabled); ++i) {
    const auto level = static_cast<Level>(i);
    if (EqualFold(name, LevelName(level))) return level;
  }
  return Level::kInfo;
}

void Init(const Settings& settings) {
  Install({.minimum = ParseLevel(settings.level), .sink = MakeSink(settings)});
}

void LogDescriptorLimit(const os::DescriptorLimits& limits, Caller caller) {
  const auto shown = [](std::optional<int64_t> limit) {
    return limit ? fmt::format("{}", *limit) : std::string("none");
  };
  // The caller is passed on so that both records name the place that called this function.
  WarnIfFailed(limits.raised, "the descriptor limit could not be raised",
               {{"limit", shown(limits.now)}}, caller);
  Info("descriptor limit", {{"limit", shown(limits.now)}, {"started_with", shown(limits.started)}},
       caller);
}

}  // namespace loom::log
