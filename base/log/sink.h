// Where records go. Programs choose through setup.h; tests install a sink of their own.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/log/log.h"

namespace loom::log {

// Valid only during the call that it is passed to.
struct Record {
  Level level = Level::kInfo;
  Time time;
  Caller caller;
  std::string_view message;
  std::span<const Field> fields;
};

// Called from any thread, also from several at once. It must not log.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(const Record& record) = 0;
};

struct Logger {
  Level minimum = Level::kDebug;
  std::shared_ptr<Sink> sink;
};

// Makes `logger` the process-wide one and gives the one before. Thread-safe.
Logger Install(Logger logger);

// Writes lines for people to standard output, without the caller. It is installed at the start.
class ConsoleSink final : public Sink {
 public:
  void Write(const Record& record) override;
};

}  // namespace loom::log
