#include "corvane/notify/outbound/inbox.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "corvane/projectowner/owner.h"

namespace loom::corvane::notify {
namespace {

constexpr Duration kWriteLimit = 5s;

uint64_t ProjectNumber(std::string_view project_id) {
  const auto number = ParseUint(project_id);
  if (!number && !IsBlank(project_id)) {
    log::Info("notify: project_id 非数字串，站内按 0 留底", {{"project_id", project_id}});
  }
  return number.value_or(0);
}

}  // namespace

uint64_t Inbox::OwnerOf(const Context& ctx, std::string_view project_id) const {
  const std::string owner = projectowner::Resolve(ctx, db_, project_id).value_or("");
  return ParseUint(TrimPrefix(owner, "u")).value_or(0);
}

Result<uint64_t> Inbox::Record(const Context& ctx, Job& job) const {
  const Context bounded = ctx.Detached().WithTimeout(kWriteLimit);
  // The content moves into the record for its write and back into the job after it, so that a
  // long one is not held by both at once.
  model::Notification record{
      .user_id = OwnerOf(bounded, job.project_id),
      .project_id = ProjectNumber(job.project_id),
      .type = ClassifyType(job.title),
      .title = job.title,
      .content = std::move(job.content),
      .priority = ClassifyPriority(job.title),
      .source = job.source,
      .ref_id = job.ref_id,
      .ref_url = job.ref_url,
  };
  const uint64_t kept = record.type.size() + record.title.size() + record.content.size() +
                        record.priority.size() + record.source.size() + record.ref_id.size() +
                        record.ref_url.size();
  Result<void> stored = Error("not written");
  const auto write = [&]() -> Result<void> {
    stored = notifications_.CreateNotification(bounded, record);
    return stored;
  };
  // What the engine says of its own (an alert of money, a stopped project) is never lost to a full
  // room; it counts as it is written.
  const auto written = job.weighed ? rows_.Keep(bounded, job.project_id, kept, write)
                                   : rows_.Unweighed(job.project_id, kept, write);
  if (!written && written.error().refusal() != nullptr) {
    job.content = std::move(record.content);
    log::Warn("notify: in-app notification past its project's room, nothing sent",
              {{"source", job.source}, {"project_id", job.project_id}, {"error", written.error()}});
    return written.error();
  }
  if (!stored) {
    job.content = std::move(record.content);
    log::Error("notify: persist in-app notification failed", {{"error", stored.error()},
                                                              {"source", job.source},
                                                              {"ref_id", job.ref_id},
                                                              {"user_id", record.user_id},
                                                              {"project_id", record.project_id}});
    log::Error("notify: 站内留底一行未落（受众逐行写入全部失败）",
               {{"source", job.source}, {"title", job.title}, {"project_id", job.project_id}});
    return 0;
  }
  Json shown = record;
  job.content = std::move(record.content);
  hub_.BroadcastEvent(job.source + "_notification", std::move(shown), job.source);
  return record.id;
}

}  // namespace loom::corvane::notify
