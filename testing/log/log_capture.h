#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/sink.h"

namespace loom::test {

struct LoggedRecord {
  log::Level level = log::Level::kInfo;
  std::string message;
  std::map<std::string, std::string> fields;  // The values as text.
};

// Keeps every record that the process logs while it lives, and still prints them. Thread-safe.
//
//   const test::LogCapture logs;
//   ...
//   EXPECT_EQ(logs.Find("round failed").value().fields["project_id"], "7");
class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();

  // These look for records whose message contains `part`. Find gives the latest.
  std::vector<LoggedRecord> FindAll(std::string_view part = "") const;
  std::optional<LoggedRecord> Find(std::string_view part) const;
  size_t Count(std::string_view part) const { return FindAll(part).size(); }
  bool Contains(std::string_view part) const { return Count(part) > 0; }

  // All records with their fields, as printed: to show that a secret is nowhere in them.
  std::string Text() const;

 private:
  class Recorder;

  const std::shared_ptr<Recorder> recorder_;
  const log::Logger replaced_;
};

}  // namespace loom::test
