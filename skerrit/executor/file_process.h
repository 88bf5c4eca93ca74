#pragma once

#include <string>

#include "skerrit/config/config.h"
#include "skerrit/executor/payload.h"

namespace loom::skerrit::executor {

// Reads one file of the watched folders. By `arguments.action` it gives its clean text
// ("extract_text", the default), that as Markdown ("convert") or its figures as JSON ("analyze").
Result<std::string> FileProcess(const config::ScanConfig& config, const ExecutePayload& arguments);

}  // namespace loom::skerrit::executor
