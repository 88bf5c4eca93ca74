/*
 * Replaces the process's logger with one whose sink prints each record and also keeps it, and puts
 * the former logger back at the end. Logging threads write to the sink while the test reads, so
 * both sides take its mutex, and searches filter a copy.
 */
#include "testing/log/log_capture.h"

#include <mutex>

#include "base/log/format.h"

namespace loom::test {

class LogCapture::Recorder final : public log::Sink {
 public:
  void Write(const log::Record& record) override {
    LoggedRecord kept{record.level, std::string(record.message)};
    // A key that occurs twice in one record keeps its last value.
    for (const log::Field& field : record.fields)
      kept.fields[field.key] = log::FormatValue(field.value);
    const std::string line = log::ConsoleLine(record, log::ShowCaller::kNo);
    log::PrintLine(line);

    // Formatting and printing are done before the lock is taken. One lock covers both appends, so
    // the records and the text stay in the same order.
    const std::lock_guard lock(mutex_);
    records_.push_back(std::move(kept));
    text_ += line;
  }

  std::vector<LoggedRecord> records() const {
    const std::lock_guard lock(mutex_);
    return records_;
  }

  std::string text() const {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedRecord> records_;
  std::string text_;
};

LogCapture::LogCapture()
    : recorder_(std::make_shared<Recorder>()),
      replaced_(log::Install({.minimum = log::Level::kTrace, .sink = recorder_})) {}

// Puts back what was installed at construction, so nested captures must end in reverse order.
LogCapture::~LogCapture() { log::Install(replaced_); }

std::vector<LoggedRecord> LogCapture::FindAll(std::string_view part) const {
  std::vector<LoggedRecord> records = recorder_->records();
  std::erase_if(records,
                [&](const LoggedRecord& record) { return !record.message.contains(part); });
  return records;
}

std::optional<LoggedRecord> LogCapture::Find(std::string_view part) const {
  const std::vector<LoggedRecord> records = FindAll(part);
  if (records.empty()) return std::nullopt;
  return records.back();
}

std::string LogCapture::Text() const { return recorder_->text(); }

}  // namespace loom::test
