/*
 * Reads a proposed plan in two stages. ScheduleCollector follows the reader's events and gathers
 * raw strings by their place in the tree; ReviewDocument::Parse then checks the root's name and
 * converts numbers and flags. Echo builds the same structure straight from a schedule, so a caller
 * can treat a model's plan and an unchanged one alike. ExtractXMLBlock comes before Parse when the
 * XML sits inside prose.
 */
#include "corvane/autoops/governance/review/review_document.h"

#include <map>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/xml/reader.h"

namespace loom::corvane::autoops {
namespace {

// 16 MiB, handed to the reader together with a collector whose held_bytes counts the text it was
// given, including text that no field keeps.
constexpr size_t kMaxTextBytes = size_t{16} << 20;

// The texts of an element's children, by name.
using Fields = std::map<std::string, std::string>;

struct SlotElement {
  std::string index;
  std::string task_id;
};

// The document as it is written. Of a repeated field, the last counts.
class ScheduleCollector final : public xml::Handler {
 public:
  // The path is extended before it is matched, since At and TextTarget describe the element just
  // opened. A second meta replaces the first whole, while a second task is added to the list.
  void OnStart(const xml::Tag& tag) override {
    if (path_.empty()) root = tag.name();
    path_.emplace_back(tag.name());
    if (At({"meta"})) {
      meta.emplace();
    } else if (At({"tasks", "task"})) {
      tasks.emplace_back();
    } else if (At({"slots", "slot"})) {
      slots.push_back({.index = std::string(tag.Attribute("index"))});
    } else if (std::string* target = TextTarget()) {
      // Clearing at the start tag makes the last of repeated fields win. The lookup has also
      // created the field, so an empty element is held as empty text.
      target->clear();
    }
  }
  void OnEnd(std::string_view) override { path_.pop_back(); }
  void OnText(std::string_view text) override {
    text_bytes_ += text.size();
    if (std::string* target = TextTarget()) target->append(text);
  }
  size_t held_bytes() const override { return text_bytes_; }

  std::string root;
  std::optional<Fields> meta;
  std::vector<Fields> tasks;
  std::vector<SlotElement> slots;

 private:
  // Leaves the root's name out of the match; Parse judges that later. The path must not be empty,
  // or there would be nothing to skip.
  bool At(std::initializer_list<std::string_view> below_root) const {
    return std::ranges::equal(std::span(path_).subspan(1), below_root);
  }
  // Text counts only directly inside a field or slot, so <name>a<b>x</b>c</name> under a task
  // gives "ac". The uses of back() and *meta hold because OnStart made the entry when the
  // enclosing element opened.
  std::string* TextTarget() {
    const std::string& name = path_.back();
    if (At({"meta", name})) return &(*meta)[name];
    if (At({"tasks", "task", name})) return &tasks.back()[name];
    if (At({"slots", "slot"})) return &slots.back().task_id;
    return nullptr;
  }

  std::vector<std::string> path_;
  size_t text_bytes_ = 0;
};

// Blank text reads as zero.
template <typename T>
Result<T> Read(std::string_view text, std::optional<T> (*parse)(std::string_view)) {
  // An absent field arrives here as empty text, so it gives 0 or false just like a blank one. " 25
  // " is trimmed and gives 25; "one" is an error.
  if (IsBlank(text)) return T();
  if (const auto value = parse(Trim(text))) return *value;
  return Errorf("invalid value {}", Quote(text));
}

// Takes its own map because operator[] inserts an empty text for a field that was not written.
// Zeros and blanks pass through as they are, for Replan to repair.
Result<ScheduleTask> ReadTask(Fields task) {
  const int64_t weight = TRY(Read(task["time_slice_weight"], ParseInt));
  const int64_t time_limit = TRY(Read(task["time_limit_sec"], ParseInt));
  return ScheduleTask{.task_id = task["id"],
                      .name = task["name"],
                      .description = task["description"],
                      .done_when = task["done_when"],
                      .priority = task["priority"],
                      .time_slice_weight = weight,
                      .engine_type = task["engine_type"],
                      .time_limit_sec = time_limit,
                      .role_id = task["role_id"]};
}

}  // namespace

Result<ReviewDocument> ReviewDocument::Parse(std::string_view xml) {
  ScheduleCollector written;
  TRY(xml::Read(xml, written, kMaxTextBytes));
  if (written.root != "schedule") return Errorf("expected <schedule> but have <{}>", written.root);
  ReviewDocument document;
  // Without a meta element the cadence stays 0 and free_mode stays absent. A meta that lacks the
  // flag gives false instead.
  if (auto& meta = written.meta) {
    document.review_every_rounds = TRY(Read((*meta)["review_every_rounds"], ParseInt));
    document.free_mode = TRY(Read((*meta)["free_mode"], ParseBool));
  }
  for (Fields& task : written.tasks) document.tasks.push_back(TRY(ReadTask(std::move(task))));
  for (const SlotElement& slot : written.slots) {
    const int64_t index = TRY(Read(slot.index, ParseInt));
    document.slots.push_back({index, slot.task_id});
  }
  return document;
}

ReviewDocument ReviewDocument::Echo(const Schedule& schedule) {
  const int64_t cadence = schedule.meta.review_every_rounds;
  // A cadence of zero or less is replaced by the default here, not copied.
  ReviewDocument document{.review_every_rounds = cadence > 0 ? cadence : kDefaultReviewEveryRounds,
                          .free_mode = schedule.meta.free_mode,
                          .tasks = schedule.tasks};
  for (const std::string& task_id : schedule.slots) {
    // The size before the insertion is the slot's index, so four slots are numbered 0 to 3. Empty
    // slots are copied too, which keeps the positions of the others.
    document.slots.push_back({std::ssize(document.slots), task_id});
  }
  return document;
}

std::optional<std::string> ExtractXMLBlock(std::string_view answer) {
  constexpr std::string_view kEndTag = "</schedule>";
  const size_t begin = answer.find("<schedule");
  const size_t end = answer.rfind(kEndTag);
  // Also covers a missing start: find then gives npos, the largest size_t, and no end can lie
  // beyond it. An end tag that stands before the first start tag is refused likewise.
  if (end == std::string_view::npos || end <= begin) return std::nullopt;
  return std::string(answer.substr(begin, end + kEndTag.size() - begin));
}

}  // namespace loom::corvane::autoops
