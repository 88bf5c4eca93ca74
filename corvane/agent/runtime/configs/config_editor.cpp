/*
 * Checks what a person entered for an agent configuration, weighs it against the project's room
 * and writes it. Creating and changing follow the same path: text lengths and JSON first, then the
 * employee, then whether the run mode has what it needs, and last the write, inside the callback
 * given to the room. A change sends its two long texts in a statement apart from the other
 * columns. Texts are moved along the way rather than copied, so their size has to be taken before
 * they are handed on.
 */
#include "corvane/agent/runtime/configs/config_editor.h"

#include "base/core/text.h"
#include "base/cron/schedule.h"
#include "base/db/stored_form.h"
#include "base/json/decode.h"
#include "corvane/agent/runtime/configs/employee_identity.h"
#include "corvane/errors/errors.h"
#include "corvane/model/agent_run_mode.h"

namespace loom::corvane::agent {
namespace {

using model::AgentConfig;
using Mode = model::AgentRunMode;

// Absent stays absent, while a blank text becomes an empty one that is present, so a change can
// still clear a column with it.
std::optional<std::string> Trimmed(const std::optional<std::string>& text) {
  return text ? std::optional(Trim(*text)) : std::nullopt;
}

// Judges the values that will be in force together, not just those sent, so callers merge in
// defaults or stored values first. The mode is compared exactly and has to arrive trimmed; an
// empty one is refused as unknown.
Result<void> ValidateRunShape(std::string_view mode, std::string_view cron_expr,
                              std::string_view triggers) {
  if (mode == Mode::kCron) {
    if (IsBlank(cron_expr)) return AppError(kErrValidation, "定时运行需要 cron 表达式");
    TRY_OR(cron::Schedule::Parse(cron_expr),
           AppErrorf(kErrValidation, "cron 表达式无效：{}", error));
  } else if (mode == Mode::kEventListen) {
    // all_of holds for an empty list, so [] is refused just as ["", " "] is, while ["",
    // "approval"] passes because one entry is not blank.
    if (std::ranges::all_of(json::DecodeOr<std::vector<std::string>>(triggers), IsBlank)) {
      return AppError(kErrValidation,
                      "事件监听需要至少订阅一个事件类型（如 message.*、approval、payment）");
    }
  } else if (mode != Mode::kForeground && mode != Mode::kBackground) {
    return AppErrorf(kErrValidation,
                     "运行模式无效：{}（可选：foreground/background/cron/event_listen）", mode);
  }
  return {};
}

// A text longer than its column, as it is kept (some trimmed), is refused before it is looked up or
// copied on.
Result<void> CheckLengths(const ConfigFields& fields) {
  const auto& configs = AgentConfig::Table();
  for (const auto& [column, text, trimmed] :
       {std::tuple<const char*, const std::optional<std::string>&, bool>{"agent_id",
                                                                         fields.agent_id, true},
        {"agent_name", fields.agent_name, true},
        {"role", fields.role, false},
        {"run_mode", fields.run_mode, true},
        {"cron_expr", fields.cron_expr, false}}) {
    if (!text) continue;
    // The flag has to agree with how the column is written: role and cron_expr are stored as
    // given, so their outer spaces count towards the length.
    TRY(db::CheckTextLength(configs, column, trimmed ? TrimmedView(*text) : *text));
  }
  // What the database would refuse as no JSON, refused as the caller's mistake.
  for (const auto& [column, text] : {std::pair<const char*, const std::optional<std::string>&>{
                                         "event_triggers", fields.event_triggers},
                                     {"tools", fields.tools}}) {
    // An absent or blank text passes, as it stands for no list at all.
    const std::string_view json = text ? TrimmedView(*text) : std::string_view();
    if (!json.empty() && !json::IsValid(json)) {
      return AppErrorf(kErrValidation, "「{}」不是合法 JSON", column);
    }
  }
  return {};
}

// What the texts of `fields` keep.
uint64_t TextBytes(const ConfigFields& fields) {
  // Counts the texts as they were sent, before any trimming. It has to run while `fields` still
  // holds them, since a text that was moved out would no longer count in full.
  uint64_t bytes = 0;
  for (const auto* text :
       {&fields.agent_id, &fields.agent_name, &fields.role, &fields.run_mode, &fields.cron_expr,
        &fields.event_triggers, &fields.system_prompt, &fields.tools, &fields.xml_content}) {
    if (*text) bytes += (*text)->size();  // not value_or, which would copy it
  }
  return bytes;
}

// Takes the texts of `fields`, so that a long prompt is not copied.
db::Assignments ChangesOf(ConfigFields&& fields) {
  // Leaves out agent_name, whose value may come from the employee, and the two long texts; Update
  // adds those itself.
  db::Assignments changes;
  const auto add = [&](const char* column, auto&& value) {
    // Presence alone decides: an empty text or a false is written, and only an absent field is
    // skipped.
    if (value) changes.push_back({column, *std::forward<decltype(value)>(value)});
  };
  add("agent_id", Trimmed(fields.agent_id));
  add("role", std::move(fields.role));
  add("run_mode", Trimmed(fields.run_mode));
  add("cron_expr", std::move(fields.cron_expr));
  add("event_triggers", Trimmed(fields.event_triggers));
  add("tools", std::move(fields.tools));
  add("max_token_limit", fields.max_token_limit);
  add("auto_start", fields.auto_start);
  add("enabled", fields.enabled);
  return changes;
}

// The long texts that a change sends in a statement of its own, which holds them once it has run.
// A text that is not kept as it is given (NUL is dropped) goes with the other changes and is read
// back.
struct LongTexts {
  // The statement is built up to its SET list; whoever runs it must add the WHERE clause, or it
  // would reach the whole table.
  db::Sql statement{.text = "UPDATE agent_configs SET "};
  std::vector<std::string AgentConfig::*> members;  // in the order of the statement's values

  // Empties `text` into either the statement or `changes`, so an absent text leaves both as they
  // were.
  void Add(const char* column, std::optional<std::string>& text, std::string AgentConfig::* member,
           db::Assignments& changes) {
    if (!text) return;
    if (text->contains('\0')) {
      changes.push_back({column, std::move(*text)});
      return;
    }
    // `members` grows only with the SET list, so it tells whether a column came before: two texts
    // give "system_prompt = ?, xml_content = ?".
    if (!members.empty()) statement.text += ", ";
    statement.text += fmt::format("{} = ?", column);
    statement.values.emplace_back(std::move(*text));
    members.push_back(member);
  }

  // Moves each text out, once the statement has run.
  void MoveInto(AgentConfig& sent) {
    // Bounded by the members and not the values, because Update appends the row's id as a last
    // value. With both texts sent the values are prompt, document, id, and only the first two are
    // moved out.
    for (size_t at = 0; at < members.size(); ++at) {
      sent.*members[at] = db::TakeText(statement.values[at]);
    }
  }
};

}  // namespace

Result<AgentConfig> ConfigEditor::Create(const Context& ctx, std::string_view project_id,
                                         ConfigFields fields) const {
  TRY(CheckLengths(fields));
  // The initializer below dereferences agent_id unchecked, which relies on this lookup failing for
  // the empty text that stands in for an absent id.
  const std::string employee = TRY(RequireEmployee(ctx, fields.agent_id.value_or(""), project_id));
  const uint64_t kept = TextBytes(fields);
  AgentConfig config{
      .agent_id = *fields.agent_id,
      .agent_name = FirstNonEmpty({Trim(fields.agent_name.value_or("")), employee}),
      .role = fields.role.value_or(""),
      .run_mode = FirstNonEmpty({Trim(fields.run_mode.value_or("")), Mode::kForeground}),
      .cron_expr = fields.cron_expr.value_or(""),
      .event_triggers = Trim(fields.event_triggers.value_or("")),
      .system_prompt = std::move(fields.system_prompt).value_or(""),
      .tools = std::move(fields.tools).value_or(""),
      .max_token_limit = TokenLimitOrDefault(fields.max_token_limit.value_or(0)),
      .auto_start = fields.auto_start.value_or(false),
      .project_id = std::string(project_id),
      .enabled = fields.enabled.value_or(true),
  };
  // Runs on the finished configuration, after the defaults: with no mode given it is checked as a
  // foreground run, which needs neither a cron expression nor triggers.
  TRY(ValidateRunShape(config.run_mode, config.cron_expr, config.event_triggers));
  // The resolved name is added because it may be the employee's, which `kept` does not hold. A
  // name that was entered is counted in both, so the weight errs on the high side.
  TRY(rows_.Keep(ctx, project_id, kept + config.agent_name.size(),
                 [&] { return configs_.CreateConfig(ctx, config); }));
  // CreateConfig trims the agent id and fills in a missing config_id on this same object, so the
  // answer carries both.
  return config;
}

Result<void> ConfigEditor::Update(const Context& ctx, const AgentConfig& stored,
                                  ConfigFields fields, AgentConfig& sent) const {
  TRY(CheckLengths(fields));
  const std::string project = stored.ProjectScope();
  std::string name = Trim(fields.agent_name.value_or(""));
  // Moving to another employee without a name takes that employee's name. A blank name without an
  // agent_id leaves the stored name alone.
  if (fields.agent_id) {
    const std::string employee = TRY(RequireEmployee(ctx, *fields.agent_id, project));
    if (name.empty()) name = employee;
  }
  // Each part that was not sent comes from the stored row. Sending only a new cron_expr for a
  // stored cron configuration checks it as cron; sending only run_mode "cron" checks the stored
  // expression. A change to none of the three skips the check.
  if (fields.run_mode || fields.cron_expr || fields.event_triggers) {
    TRY(ValidateRunShape(Trimmed(fields.run_mode).value_or(stored.run_mode),
                         fields.cron_expr.value_or(stored.cron_expr),
                         fields.event_triggers.value_or(stored.event_triggers)));
  }
  // Has to come before the calls below, which move the texts out of `fields`.
  const uint64_t kept = TextBytes(fields) + name.size();
  LongTexts texts;
  db::Assignments changes;
  texts.Add("system_prompt", fields.system_prompt, &AgentConfig::system_prompt, changes);
  texts.Add("xml_content", fields.xml_content, &AgentConfig::xml_content, changes);
  for (auto& change : ChangesOf(std::move(fields))) changes.push_back(std::move(change));
  if (!name.empty()) changes.push_back({"agent_name", name});
  // Also reached when all that was sent is a blank agent_name, which adds no change.
  if (changes.empty() && texts.members.empty()) {
    return AppError(kErrValidation, "没有需要更新的字段");
  }
  TRY(rows_.Keep(ctx, project, kept, [&] {
    // One transaction, so that the short columns and the long texts are kept together or not at
    // all.
    return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
      // The row of the project, stamped, before its long texts follow by its id.
      if (changes.empty()) changes.push_back({"updated_at", tx.Now()});
      // Uses a loader on `tx`, as `configs_` would write outside the transaction. It fails when
      // the project has no such row, which stops the statement below, whose only condition is the
      // id.
      TRY(ConfigLoader(tx).UpdateConfigInProject(ctx, stored.config_id, project,
                                                 std::move(changes)));
      if (texts.members.empty()) return {};
      texts.statement.text += " WHERE id = ?";
      // Appended last to match its placeholder, which follows those of the SET list.
      texts.statement.values.emplace_back(stored.id);
      TRY(tx.Exec(ctx, texts.statement), "update config {} failed", stored.config_id);
      return {};
    });
  }));
  // Reached only after the write succeeded; until then the statement owns the texts.
  texts.MoveInto(sent);
  return {};
}

// A failed lookup is not an error here: the configuration is still returned, marked as not
// dispatchable and with the failure's text as the reason.
AgentConfig ConfigEditor::WithIdentity(const Context& ctx, AgentConfig config) const {
  const auto employee = EmployeeIdentity(ctx, db_, config.agent_id, config.ProjectScope());
  config.employee_name = employee.value_or("");
  config.dispatchable = employee.has_value();
  if (!employee) config.identity_reason = employee.error().text();
  return config;
}

// The same lookup as in WithIdentity, but a failure ends the call. Whatever its cause, it is
// turned into kErrValidation and keeps its text.
Result<std::string> ConfigEditor::RequireEmployee(const Context& ctx, std::string_view agent_id,
                                                  std::string_view project_id) const {
  return TRY_OR(EmployeeIdentity(ctx, db_, agent_id, project_id),
                AppError(kErrValidation, error.text()));
}

}  // namespace loom::corvane::agent
