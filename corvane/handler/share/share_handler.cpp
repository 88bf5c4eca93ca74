/*
 * Manages a project's shares: their settings, tokens and usage logs. Routes that name a share load
 * it through NamedShare, which refuses one of another project, and creation and update also check
 * that the listed knowledge bases are within the caller's scope. Creation and regeneration make a
 * Token, store its hash and hint, and put the secret into their answer. Writes that add text pass
 * through rows_.Keep with the number of bytes they keep, which is measured before the texts are
 * moved on.
 */
#include "corvane/handler/share/share_handler.h"

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "corvane/handler/knowledge/base_scope.h"

namespace loom::corvane::handler {
namespace {

// This many leading characters of the secret are stored readable beside its hash, so that people
// can tell tokens apart.
constexpr size_t kHintLength = 4;

// The body of a creation and of an update, which changes only what is present.
struct ShareSettings {
  // The optionals tell a field that is absent from one that is set to nothing: an update with
  // "daily_limit" 0 writes 0, and one without the field leaves the old limit.
  std::optional<std::string> name;
  std::optional<std::string> description;
  // Used by creation alone. ChangesOf does not carry it over, so an update leaves the company as
  // it is.
  std::string company_id;
  std::optional<std::vector<std::string>> kb_ids;
  std::optional<bool> enabled;
  std::optional<int64_t> rate_limit_per_min;
  std::optional<int64_t> daily_limit;
  std::optional<Time> expire_at;
};
JSON_FIELDS(ShareSettings, name, description, company_id, kb_ids, enabled, rate_limit_per_min,
            daily_limit, expire_at);

// A fresh token with each object. Members are initialized in the order of their declaration, and
// the hash and the hint are computed from the secret, so the secret must stay first.
struct Token {
  std::string secret = repository::GenerateShareToken();
  std::string hash = repository::HashShareToken(secret);
  std::string hint = secret.substr(0, kHintLength);

  // The record is given the hash and the hint but not the secret, so this answer is the client's
  // chance to note it. A lost one is replaced through RegenerateToken.
  Json Reveal(std::string_view share_id) const {
    return {{"share_id", share_id}, {"token", secret}, {"token_hint", hint}};
  }
};

// Takes the texts of `settings`, so that a long description is not copied into the change.
db::Assignments ChangesOf(ShareSettings& settings) {
  db::Assignments changes;
  const auto add = [&changes](std::string column, auto& value) {
    if (value) changes.push_back({std::move(column), *std::move(value)});
  };
  add("name", settings.name);
  add("description", settings.description);
  add("enabled", settings.enabled);
  add("rate_limit_per_min", settings.rate_limit_per_min);
  add("daily_limit", settings.daily_limit);
  add("expire_at", settings.expire_at);
  // The column holds the list as JSON text. An empty list is present too and becomes a change,
  // which takes all bases away from the share.
  if (settings.kb_ids) changes.push_back({"kb_ids", json::Encode(settings.kb_ids)});
  return changes;
}

// What the texts of a creation or an update keep: a change of its switches and figures alone
// keeps none.
uint64_t TextBytes(const ShareSettings& settings) {
  const auto size = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
  // The list counts in its encoded form, as it is stored: the name "ab" with the bases ["7"] makes
  // 2 + 5 = 7 bytes.
  return size(settings.name) + size(settings.description) +
         (settings.kb_ids ? json::Encode(settings.kb_ids).size() : 0);
}

// Refuses a name longer than its column, before it is copied into the record or the change.
Result<void> CheckName(const ShareSettings& settings) {
  // An update may leave the name out. Creation has already refused a missing one before it calls
  // this.
  if (!settings.name) return {};
  return db::CheckTextLength(model::ShareConfig::Table(), "name", *settings.name);
}

// An insert puts the column's default in the place of 0.
int64_t LimitOrDefault(std::optional<int64_t> limit) {
  // A negative limit is treated like a missing one: both -5 and no value give 0, and so the
  // default.
  return std::max<int64_t>(limit.value_or(0), 0);
}

}  // namespace

void ShareHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/shares", this);
  routes.Post("", &ShareHandler::Create);
  routes.Get("", &ShareHandler::List);
  routes.Get("/:share_id", &ShareHandler::Get);
  routes.Put("/:share_id", &ShareHandler::Update);
  routes.Delete("/:share_id", &ShareHandler::Delete);
  routes.Post("/:share_id/regenerate-token", &ShareHandler::RegenerateToken);
  routes.Get("/:share_id/logs", &ShareHandler::ListUsageLogs);
}

Result<model::ShareConfig> ShareHandler::NamedShare(const Request& request) const {
  // The share is looked up before the project is checked, so an unknown id is answered as not
  // found even to a request without a project.
  auto share = TRY_OR(shares_.GetShareConfig(request.context(), request.Param("share_id")),
                      Fail(kErrNotFound, error));
  if (share.project_id != TRY(RequireProject(request))) return Fail(kErrForbidden);
  return share;
}

Result<void> ShareHandler::RequireOwnBases(
    const Request& request, const std::optional<std::vector<std::string>>& kb_ids) const {
  // An absent list changes no bases, so there is nothing to check. An empty one passes through the
  // loop with the same result.
  if (!kb_ids) return {};
  for (const std::string& kb_id : *kb_ids) {
    // An id longer than the column names no base: it is not sent to the database.
    if (!db::CheckTextLength(model::KnowledgeBase::Table(), "kb_id", kb_id)) {
      return Fail(kErrForbidden);
    }
    const auto base = bases_.GetKnowledgeBase(request.context(), kb_id);
    // An unknown base, a failed lookup and a base out of scope get the same refusal, so the answer
    // does not reveal which of them it was.
    if (!base || !IsWithinScope(request, *base)) return Fail(kErrForbidden);
  }
  return {};
}

Result<Reply> ShareHandler::Create(Request& request) {
  const std::string project = TRY(RequireProject(request));
  auto body = TRY_OR(request.Bind<ShareSettings>(), Fail(kErrBindJSON, error));
  // A name is required for creation only, as updates share the same body type. From here on the
  // optional surely holds a value and may be dereferenced.
  if (!body.name || body.name->empty()) return Fail(kErrBindJSON);
  TRY(RequireOwnBases(request, body.kb_ids));
  TRY(CheckName(body));
  TRY(db::CheckTextLength(model::ShareConfig::Table(), "company_id", body.company_id));

  const Token token;
  // Has to be measured before the record below takes the texts out of the body.
  const uint64_t texts = TextBytes(body);
  // The texts move into the record, and from it into the answer, so that a long description is
  // not held once more at each step.
  model::ShareConfig share{.project_id = project,
                           .company_id = std::move(body.company_id),
                           .name = *std::move(body.name),
                           .description = std::move(body.description).value_or(""),
                           .token_hash = token.hash,
                           .token_hint = token.hint,
                           .kb_ids = json::Encode(body.kb_ids),
                           .enabled = body.enabled.value_or(true),
                           .rate_limit_per_min = LimitOrDefault(body.rate_limit_per_min),
                           .daily_limit = LimitOrDefault(body.daily_limit),
                           .expire_at = body.expire_at,
                           .created_by = FirstNonEmpty({RequestOperator(request), "anonymous"})};
  // The creator's name is stored text as well, but it is known only once the record is filled, so
  // it is added here.
  const uint64_t kept = texts + share.created_by.size();
  TRY(rows_.Keep(request.context(), project, kept, [&]() -> Result<void> {
    TRY_OR(shares_.CreateShareConfig(request.context(), share),
           AppErrorf(kErrInternal, "创建分享失败: {}", error));
    return {};
  }));
  // Reads the share's id, so it comes before the share is moved into the answer.
  Json answer = token.Reveal(share.share_id);
  answer.Set("config", Json(std::move(share)));
  return Ok(std::move(answer));
}

Result<Reply> ShareHandler::List(Request& request) {
  const std::string project = TRY(RequireProject(request));
  // The parameter may be left out, but one that is given must match the verified project. The
  // comparison is of text, so "07" does not match "7".
  if (request.QueryOr("project_id", project) != project) return Fail(kErrForbidden);
  const Paging paging = ReadPaging(request);
  const auto failure = [](const Error& error) {
    return AppErrorf(kErrInternal, "查询分享列表失败: {}", error);
  };
  // A share's description may be long, so the page is sent one share at a time.
  const auto found =
      TRY_OR(shares_.ListShareIDs(request.context(), project, paging.page, paging.per_page),
             failure(error));
  http::PageStream answer(request, found.total, paging.page, paging.per_page);
  for (const std::string& id : found.list) {
    auto share = shares_.GetShareConfig(request.context(), id);
    if (!share && share.error().Is(ErrorKind::kNotFound)) continue;  // Deleted meanwhile.
    // The first share that cannot be read still gives a proper error if nothing has gone out yet.
    // Once the answer has started, its status can no longer change, so it is abandoned.
    if (!share && !answer.started()) return failure(share.error());
    if (!share) {
      log::Error("share list: reading a listed share failed", {{"error", share.error()}});
      return answer.Abandon();
    }
    answer.Add(Json(*std::move(share)));
  }
  return answer.Finish();
}

Result<Reply> ShareHandler::Get(Request& request) { return Ok(TRY(NamedShare(request))); }

Result<Reply> ShareHandler::Update(Request& request) {
  const model::ShareConfig share = TRY(NamedShare(request));
  const std::string& id = share.share_id;
  auto body = TRY_OR(request.Bind<ShareSettings>(), Fail(kErrBindJSON, error));
  TRY(RequireOwnBases(request, body.kb_ids));
  TRY(CheckName(body));
  // Counted before ChangesOf moves the name and the description out of the body, after which their
  // sizes would be lost.
  const uint64_t kept = TextBytes(body);
  const db::Assignments changes = ChangesOf(body);
  // Refuses a body in which nothing can be changed, such as an empty one or one with just a
  // company_id.
  if (changes.empty()) return Fail(kErrValidation);
  const auto write = [&]() -> Result<void> {
    TRY_OR(shares_.UpdateShareConfig(request.context(), id, changes),
           AppErrorf(kErrInternal, "更新分享失败: {}", error));
    return {};
  };
  // A body of {"enabled": false} keeps 0 bytes and is written directly, while {"name": "ab"} keeps
  // 2 and goes through Keep. The project is the stored one, which NamedShare has found equal to
  // the caller's.
  TRY(kept == 0 ? write() : rows_.Keep(request.context(), share.project_id, kept, write));
  return Ok({{"share_id", id}});
}

Result<Reply> ShareHandler::Delete(Request& request) {
  const std::string id = TRY(NamedShare(request)).share_id;
  TRY_OR(shares_.DeleteShareConfig(request.context(), id),
         AppErrorf(kErrInternal, "删除分享失败: {}", error));
  return Ok({{"share_id", id}});
}

Result<Reply> ShareHandler::RegenerateToken(Request& request) {
  const std::string id = TRY(NamedShare(request)).share_id;
  const Token token;
  // Hash and hint change in one update, so the hint shown always belongs to the token in force.
  // The old hash is overwritten, and the old token no longer matches the record.
  const db::Assignments changes = {{"token_hash", token.hash}, {"token_hint", token.hint}};
  TRY_OR(shares_.UpdateShareConfig(request.context(), id, changes),
         AppErrorf(kErrInternal, "更新 token 失败: {}", error));
  // Reached only when the new hash is stored, so a client is not given a secret that the record
  // does not know.
  return Ok(token.Reveal(id));
}

Result<Reply> ShareHandler::ListUsageLogs(Request& request) {
  // The logs are read by share id without a project, so it is NamedShare that keeps other projects
  // from reading them.
  const std::string id = TRY(NamedShare(request)).share_id;
  const Paging paging = ReadPaging(request);
  auto found = TRY_OR(shares_.ListUsageLogs(request.context(), id, paging.page, paging.per_page),
                      AppErrorf(kErrInternal, "查询访问日志失败: {}", error));
  return Page(std::move(found), paging);
}

}  // namespace loom::corvane::handler
