#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace loom {

// The rule by which an instant is shown as a date and a time of day.
class Zone {
 public:
  // The zone that the process runs in.
  static constexpr Zone Local() { return Zone(std::nullopt); }
  static constexpr Zone Utc() { return Fixed({}); }
  // UTC+8, in which tariffs and business days are judged.
  static constexpr Zone China() { return Fixed(std::chrono::hours(8)); }
  static constexpr Zone Fixed(std::chrono::seconds east_of_utc) { return Zone(east_of_utc); }

  // How far this zone's clocks are ahead of UTC at the given Unix time.
  std::chrono::seconds OffsetAt(int64_t unix_seconds) const {
    return fixed_offset_ ? *fixed_offset_ : LocalOffsetAt(unix_seconds);
  }

 private:
  constexpr explicit Zone(std::optional<std::chrono::seconds> offset) : fixed_offset_(offset) {}

  static std::chrono::seconds LocalOffsetAt(int64_t unix_seconds);

  std::optional<std::chrono::seconds> fixed_offset_;
};

}  // namespace loom
