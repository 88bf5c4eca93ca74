#include "protocol/build_info.h"

#include <fmt/format.h>

namespace loom::protocol {

const BuildInfo kBuildInfo{LOOM_VERSION, LOOM_COMMIT, LOOM_BUILD_TIME};

std::string VersionBanner(std::string_view program) {
  return fmt::format("loomworks {} {} (commit={} build={})\n", program, kBuildInfo.version,
                     kBuildInfo.commit, kBuildInfo.build_time);
}

}  // namespace loom::protocol
