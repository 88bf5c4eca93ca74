#pragma once

#include "base/core/context.h"
#include "skerrit/config/config.h"
#include "skerrit/connector/uploader.h"
#include "skerrit/executor/payload.h"

namespace loom::skerrit::executor {

// Uploads the files of one watched folder that match `arguments.pattern`, as they are and whether
// or not they were sent before. Of the uploads, only the failure of all is a failure.
Result<ResultData> ScanAndUpload(const Context& ctx, const config::ScanConfig& config,
                                 const connector::Uploader& uploader,
                                 const ExecutePayload& arguments);

}  // namespace loom::skerrit::executor
