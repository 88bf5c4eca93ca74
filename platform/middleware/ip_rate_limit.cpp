/*
 * Limits requests per client address with a counter that all copies of one middleware share. A
 * single mutex guards the map of windows, so counting is one step even for simultaneous requests.
 */
#include "platform/middleware/ip_rate_limit.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/errors/errors.h"

namespace loom::platform::middleware {
namespace {

constexpr size_t kSweepAboveAddresses = 10'000;

class WindowCounter {
 public:
  explicit WindowCounter(Duration length) : length_(length) {}

  // Counts a request and gives its number within the address's window.
  int64_t Count(const std::string& address, Time now) {
    const auto has_ended = [&](const auto& entry) { return now - entry.second.start >= length_; };
    const std::lock_guard lock(mutex_);
    const auto current = windows_.find(address);
    // With a length of 60 s, a window opened at second 0 still counts at 59, and a request at 60
    // opens a new one. Refused requests count too but do not prolong it.
    if (current != windows_.end() && !has_ended(*current)) return ++current->second.count;
    // Only ended windows go, so the map may stay above the threshold.
    if (windows_.size() > kSweepAboveAddresses) std::erase_if(windows_, has_ended);
    windows_[address] = {.start = now, .count = 1};
    return 1;
  }

 private:
  struct Window {
    Time start;
    int64_t count = 0;
  };

  const Duration length_;
  std::mutex mutex_;
  std::unordered_map<std::string, Window> windows_;
};

}  // namespace

http::Middleware IPRateLimit(Clock& clock, Duration window, int64_t limit) {
  const auto counter = std::make_shared<WindowCounter>(window);
  return [&clock, counter, limit](http::Request& request,
                                  const http::Next& next) -> Result<http::Reply> {
    if (counter->Count(request.ClientIP(), clock.Now()) > limit) return Fail(kErrTooManyRequests);
    return next(request);
  };
}

}  // namespace loom::platform::middleware
