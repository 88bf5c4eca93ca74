// What the flow services have to tell people.
#pragma once

#include "corvane/model/flow_request.h"
#include "corvane/notify/outbound/job.h"

namespace loom::corvane::notify {

Job ComplianceBlockJob(const model::ComplianceLog& entry);
Job OfflineTaskJob(const model::OfflineTask& task);

}  // namespace loom::corvane::notify
