/*
 * Sends each record to the one sink installed for the process. The functions named for a level,
 * and WriteFailure, all end in Write, which asks SinkFor for the sink and builds the record only
 * if there is one. Install swaps sink and minimum under the same mutex that SinkFor takes.
 */
#include "base/log/log.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/core/clock.h"
#include "base/log/format.h"
#include "base/log/sink.h"

namespace loom::log {
namespace {

// `mutex` guards `logger`; `minimum` changes only under it but is read without it.
struct Registry {
  std::mutex mutex;
  Logger logger{.sink = std::make_shared<ConsoleSink>()};
  // A copy of `logger.minimum`, so that a record below it costs no lock.
  std::atomic<Level> minimum{Level::kDebug};
};

// Never destroyed, since threads may still log while the process ends.
Registry& TheRegistry() {
  static Registry* const registry = std::make_unique<Registry>().release();
  return *registry;
}

// Null for a level that is not written.
std::shared_ptr<Sink> SinkFor(Level level) {
  Registry& registry = TheRegistry();
  if (level < registry.minimum.load(std::memory_order_relaxed)) return nullptr;
  const std::lock_guard lock(registry.mutex);
  // Checked again, since an Install may have come between the load and the lock. The returned copy
  // keeps the sink alive after the lock is let go, so a slow write holds up no other thread here.
  return level >= registry.logger.minimum ? registry.logger.sink : nullptr;
}

}  // namespace

// Gives back the logger it replaces, which a caller can install again later.
Logger Install(Logger logger) {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  registry.minimum.store(logger.minimum, std::memory_order_relaxed);
  return std::exchange(registry.logger, std::move(logger));
}

bool Enabled(Level level) { return level >= TheRegistry().minimum.load(std::memory_order_relaxed); }

void ConsoleSink::Write(const Record& record) { PrintLine(ConsoleLine(record, ShowCaller::kNo)); }

void Write(Level level, std::string_view message, std::span<const Field> fields, Caller caller) {
  if (const auto sink = SinkFor(level)) {
    sink->Write({level, SystemClock().Now(), caller, message, fields});
  }
}

void Debug(std::string_view message, Fields fields, Caller caller) {
  Write(Level::kDebug, message, fields, caller);
}

void Info(std::string_view message, Fields fields, Caller caller) {
  Write(Level::kInfo, message, fields, caller);
}

void Warn(std::string_view message, Fields fields, Caller caller) {
  Write(Level::kWarn, message, fields, caller);
}

void Error(std::string_view message, Fields fields, Caller caller) {
  Write(Level::kError, message, fields, caller);
}

void Fatal(std::string_view message, Fields fields, Caller caller) {
  Write(Level::kFatal, message, fields, caller);
  // Reached even when the minimum is kDisabled and nothing was written.
  std::_Exit(EXIT_FAILURE);
}

void WriteFailure(Level level, const loom::Error& error, std::string_view message, Fields fields,
                  Caller caller) {
  std::vector<Field> all{{"error", error}};
  // The added field goes first, so in JsonLine a caller's own "error" becomes "error_".
  all.insert(all.end(), fields);
  Write(level, message, all, caller);
}

}  // namespace loom::log
