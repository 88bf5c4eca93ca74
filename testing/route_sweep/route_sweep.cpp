#include "testing/route_sweep/route_sweep.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/core/regex.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "testing/basics/assertions.h"
#include "testing/log/log_capture.h"

namespace loom::test {
namespace {

using namespace std::string_literals;

struct HostileValue {
  std::string_view name;
  std::string encoded;  // as it stands in a path or a query
  // Whether it goes into the query too: a long value in each of its names would pass the limit
  // of a request's head.
  bool in_query = true;
};

// In a path, the server refuses NUL and the router finds no route for "../../x"; the broken and
// dots values reach the handlers. "beyond" parses as an unsigned 64-bit number but fits no column,
// "top" is the largest such number, "past" the first that none holds, and "long" has 5,000 digits.
const std::vector<HostileValue>& HostileValues() {
  static const std::vector<HostileValue> values = {{"huge", "9223372036854775807"},
                                                   {"beyond", "9223372036854775808"},
                                                   {"top", "18446744073709551615"},
                                                   {"past", "18446744073709551616"},
                                                   {"long", Repeat("7", 5000), false},
                                                   {"negative", "-1"},
                                                   {"NUL", "%00%ff'"},
                                                   {"broken", "%ff%e4%b8%22'"},
                                                   {"dotdot", "..%2F..%2Fx"},
                                                   {"dots", ".."}};
  return values;
}

struct HostileBody {
  std::string name;
  std::string body;
};

std::vector<std::string> ColumnsAlwaysOf(const db::Database& db,
                                         const std::vector<std::string>& types) {
  return MUST(db.Scan<std::string>(Context::Background(),
                                   "SELECT column_name::text FROM information_schema.columns "
                                   "WHERE table_schema = 'public' AND column_name <> 'project_id' "
                                   "GROUP BY column_name HAVING bool_and(data_type IN ?)",
                                   types));
}

std::vector<HostileBody> HostileBodies(const db::Database& db) {
  const auto filled = [&](const Json& text, const Json& number) {
    return BodyOfEveryColumn(
               db, [&](const std::string&) { return text; },
               [&](const std::string&) { return number; })
        .Encode();
  };
  return {{"empty body", ""},
          {"list body", "[1]"},
          {"cut-off body", R"({"name": "cut off)"},
          {"deep body", Repeat("[", 100'000)},
          {"wrong-type body", filled(1e300, "wrong type")},
          {"NUL body", filled("a\0'\"%\\"s, INT64_MAX)},
          {"dotdot body", filled("../../../x", INT64_MIN)},
          {"broken-UTF-8 body", ReplaceAll(filled("BROKEN", -1), "BROKEN", "\xff\xe4\xb8")}};
}

// The names of the ids that a query may carry: those of the integer columns, as routes name their
// filters after them.
std::vector<std::string> IdNames(const db::Database& db) {
  std::vector<std::string> names;
  for (std::string& name : ColumnsAlwaysOf(db, {"bigint", "integer"})) {
    if (name == "id" || name.ends_with("_id")) names.push_back(std::move(name));
  }
  return names;
}

std::string HostileQuery(std::string_view project, std::span<const std::string> ids,
                         std::string_view value) {
  std::string query = fmt::format("?project_id={}", project);
  for (const char* name : {"page", "per_page", "page_size", "limit", "offset", "days", "status",
                           "path", "q", "keyword", "start_date", "end_date", "sort"}) {
    query += fmt::format("&{}={}", name, value);
  }
  for (const std::string& name : ids) query += fmt::format("&{}={}", name, value);
  return query;
}

// Whether the route has a parameter besides the project's.
bool HasParameter(const Route& route, std::string_view project) {
  return route.Path(project, "a") != route.Path(project, "b");
}

bool IsRefusal(const ApiAnswer& answer) {
  return answer.status >= 400 && answer.status < 500 && answer.code != 0;
}

bool IsUnbound(std::string_view input) {
  static const Regex kUnbound("^(empty|list|cut-off|deep|wrong-type) body$");
  return kUnbound.Matches(input);
}

// What the route's refusal must be, as far as it follows from the input alone.
bool IsRefusalOf(const HostileAnswer& sent) {
  const ApiAnswer& answer = sent.answer;
  if (!IsRefusal(answer)) return false;
  if (sent.names_record || !IsUnbound(sent.input)) return true;
  return answer.status == 400 || answer.status == 401 || answer.status == 403;
}

bool IsSuccess(const ApiAnswer& answer) {
  return answer.status >= 200 && answer.status < 300 && answer.code <= 0;
}

}  // namespace

std::string Route::Path(std::string_view project, std::string_view value) const {
  std::vector<std::string> segments = Split(pattern, "/");
  for (size_t i = 1; i < segments.size(); ++i) {
    if (!segments[i].starts_with(':') && !segments[i].starts_with('*')) continue;
    const bool names_project = segments[i - 1] == "projects" || segments[i] == ":project_id";
    segments[i] = names_project ? project : value;
  }
  return Join(segments, "/");
}

std::vector<Route> RoutesBelow(const http::Router& router, std::string_view prefix) {
  std::vector<Route> routes;
  for (const std::string& line : router.ListRoutes()) {
    const auto [method, pattern] = *SplitOnce(line, " ");
    if (pattern.starts_with(prefix)) routes.push_back({method, pattern});
  }
  return routes;
}

Json BodyOfEveryColumn(const db::Database& db,
                       const std::function<Json(const std::string& name)>& text,
                       const std::function<Json(const std::string& name)>& number) {
  Json body = Json::Object();
  for (const auto& name : ColumnsAlwaysOf(db, {"text", "character varying"})) {
    body.Set(name, text(name));
  }
  for (const auto& name : ColumnsAlwaysOf(db, {"bigint", "integer", "numeric"})) {
    body.Set(name, number(name));
  }
  return body;
}

std::vector<HostileAnswer> SendHostileInput(const ApiClient& client,
                                            const std::vector<Route>& routes,
                                            const db::Database& db, std::string_view project,
                                            const std::function<void(const Route&)>& before_each) {
  const LogCapture logs;
  const std::vector<HostileBody> bodies = HostileBodies(db);
  const std::vector<std::string> ids = IdNames(db);
  std::vector<HostileAnswer> answers;
  const auto send = [&](const Route& route, std::string input, http::ClientRequest request) {
    if (before_each) before_each(route);
    std::string target = request.url;
    const bool names_record = route.pattern.contains("/:") || route.pattern.contains("/*");
    answers.push_back({route, std::move(input), std::move(target), names_record,
                       client.Send(std::move(request))});
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.Name());
    const std::string plain = route.Path(project, "1");
    for (const HostileValue& value : HostileValues()) {
      if (HasParameter(route, project)) {
        send(route, fmt::format("{} id", value.name),
             {.method = route.method, .url = route.Path(project, value.encoded)});
      }
      if (!value.in_query) continue;
      send(route, fmt::format("{} query", value.name),
           {.method = route.method, .url = plain + HostileQuery(project, ids, value.encoded)});
    }
    if (route.method == "GET") continue;
    for (const HostileBody& body : bodies) {
      send(route, body.name,
           http::JsonRequest(route.method, fmt::format("{}?project_id={}", plain, project),
                             body.body));
    }
  }
  for (const LoggedRecord& crash : logs.FindAll("panic")) {
    ADD_FAILURE() << ::testing::PrintToString(crash.fields);
  }
  return answers;
}

void ExpectRefusals(std::span<const HostileAnswer> answers, std::span<const Tolerance> tolerated) {
  struct Compiled {
    const Tolerance& tolerance;
    Regex routes;
    Regex inputs;
    bool used = false;
  };
  std::vector<Compiled> tolerances;
  for (const Tolerance& tolerance : tolerated) {
    tolerances.push_back({tolerance, Regex(fmt::format("^(?:{})$", tolerance.routes)),
                          Regex(fmt::format("^(?:{})$", tolerance.inputs))});
  }
  for (const HostileAnswer& sent : answers) {
    const ApiAnswer& answer = sent.answer;
    const auto failure = [&](std::string_view expected) {
      return fmt::format("{} answered {} ({}) with {}; expected {}", sent.route.Name(), sent.input,
                         CutChars(sent.target, 100), answer.Summary(), expected);
    };
    bool taken = false;
    const Tolerance* given = nullptr;
    for (Compiled& compiled : tolerances) {
      const Tolerance& tolerance = compiled.tolerance;
      if (!compiled.routes.Matches(sent.route.Name()) || !compiled.inputs.Matches(sent.input)) {
        continue;
      }
      compiled.used = true;
      if (tolerance.status != 0) given = &tolerance;
      taken = taken || IsSuccess(answer) ||
              (tolerance.unavailable != 0 && answer.status == tolerance.unavailable);
    }
    if (given != nullptr) {
      if (answer.status != given->status) {
        ADD_FAILURE() << failure(fmt::format("{}: {}", given->status, given->reason));
      }
    } else if (!IsRefusalOf(sent) && !taken) {
      ADD_FAILURE() << failure("a refusal");
    }
  }
  for (const Compiled& compiled : tolerances) {
    if (!compiled.used) {
      ADD_FAILURE() << "No answer is covered by " << compiled.tolerance.routes << " x "
                    << compiled.tolerance.inputs;
    }
  }
}

void ExpectNothingOfTheHost(std::span<const HostileAnswer> answers,
                            std::span<const std::string> host_folders) {
  for (const HostileAnswer& sent : answers) {
    const std::string& body = sent.answer.body;
    const bool shows_folder = std::ranges::any_of(host_folders, [&](const std::string& folder) {
      return !folder.empty() && body.contains(folder);
    });
    if (body.contains("SQLSTATE") || shows_folder) {
      ADD_FAILURE() << fmt::format("{} answered {} ({}) with {}", sent.route.Name(), sent.input,
                                   CutChars(sent.target, 100), CutChars(body, 300));
    }
  }
}

}  // namespace loom::test
