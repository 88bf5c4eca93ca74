// Cron expressions come from users' schedules. Parsing may fail, but a schedule that parses must
// give a next time that lies after the time asked about, in any zone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/cron/schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace loom;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto schedule = cron::Schedule::Parse(text);
  if (!schedule) return 0;
  for (const int64_t start : {int64_t{951'782'400}, int64_t{1'798'761'599}}) {
    for (const Zone zone : {Zone::Fixed(std::chrono::hours(-11)), Zone::China()}) {
      const Time after = Time::FromUnix(start);
      const auto next = schedule->Next(after, zone);
      if (next && !(after < *next)) std::abort();
    }
  }
  return 0;
}
