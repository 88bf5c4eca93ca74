#include "corvane/autoops/governance/review/review_document.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "corvane/autoops/governance/review/xml.h"

namespace loom::corvane::autoops {
namespace {

// Blank text reads as zero.
template <typename T>
Result<T> Read(std::string_view text, std::optional<T> (*parse)(std::string_view)) {
  if (IsBlank(text)) return T();
  if (const auto value = parse(Trim(text))) return *value;
  return Errorf("invalid value {}", Quote(text));
}

Result<ScheduleTask> ReadTask(const XmlElement& task) {
  const int64_t weight = TRY(Read(task["time_slice_weight"].text, ParseInt));
  const int64_t time_limit = TRY(Read(task["time_limit_sec"].text, ParseInt));
  return ScheduleTask{.task_id = task["id"].text,
                      .name = task["name"].text,
                      .description = task["description"].text,
                      .done_when = task["done_when"].text,
                      .priority = task["priority"].text,
                      .time_slice_weight = weight,
                      .engine_type = task["engine_type"].text,
                      .time_limit_sec = time_limit,
                      .role_id = task["role_id"].text};
}

Result<ReviewDocument::Slot> ReadSlot(XmlElement slot) {
  const int64_t index = TRY(Read(slot.attributes["index"], ParseInt));
  return ReviewDocument::Slot{index, slot.text};
}

}  // namespace

Result<ReviewDocument> ReviewDocument::Parse(std::string_view xml) {
  const XmlElement root = TRY(XmlElement::Parse(xml));
  if (root.name != "schedule") return Errorf("expected <schedule> but have <{}>", root.name);

  ReviewDocument document;
  if (const XmlElement& meta = root["meta"]; !meta.name.empty()) {
    document.review_every_rounds = TRY(Read(meta["review_every_rounds"].text, ParseInt));
    document.free_mode = TRY(Read(meta["free_mode"].text, ParseBool));
  }
  for (const XmlElement& group : root.children) {
    for (const XmlElement& item : group.children) {
      if (group.name == "tasks" && item.name == "task") {
        document.tasks.push_back(TRY(ReadTask(item)));
      } else if (group.name == "slots" && item.name == "slot") {
        document.slots.push_back(TRY(ReadSlot(item)));
      }
    }
  }
  return document;
}

ReviewDocument ReviewDocument::Echo(const Schedule& schedule) {
  const int64_t cadence = schedule.meta.review_every_rounds;
  ReviewDocument document{.review_every_rounds = cadence > 0 ? cadence : kDefaultReviewEveryRounds,
                          .free_mode = schedule.meta.free_mode,
                          .tasks = schedule.tasks};
  for (const std::string& task_id : schedule.slots) {
    document.slots.push_back({std::ssize(document.slots), task_id});
  }
  return document;
}

std::optional<std::string> ExtractXMLBlock(std::string_view answer) {
  constexpr std::string_view kEndTag = "</schedule>";
  const size_t begin = answer.find("<schedule");
  const size_t end = answer.rfind(kEndTag);
  if (end == std::string_view::npos || end <= begin) return std::nullopt;
  return std::string(answer.substr(begin, end + kEndTag.size() - begin));
}

}  // namespace loom::corvane::autoops
