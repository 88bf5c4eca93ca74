#pragma once

#include <string>
#include <string_view>

namespace loom::protocol {

// What a build says about itself, set by the CMake variables LOOM_VERSION, LOOM_COMMIT and
// LOOM_BUILD_TIME.
struct BuildInfo {
  std::string_view version;
  std::string_view commit;
  std::string_view build_time;
};

extern const BuildInfo kBuildInfo;

// The line that a program prints for -version.
std::string VersionBanner(std::string_view program);

}  // namespace loom::protocol
