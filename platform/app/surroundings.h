#pragma once

#include "base/markitdown/markitdown_service.h"
#include "platform/cloud/registry.h"
#include "platform/model/instance.h"
#include "platform/ssh/executor.h"

namespace loom::platform::app {

// Where the platform finds those parts of the outside world that no setting names. Only tests
// change them.
struct Surroundings {
  cloud::ApiUrls cloud_urls;
  const ssh::Executor* ssh = nullptr;  // In place of real SSH. It must outlive the platform.
  int64_t engine_port = model::kDefaultCorvanePort;  // Of the engines on new cloud machines.
  markitdown::Options documents;
};

}  // namespace loom::platform::app
