#include "testing/route_sweep/route_sweep.h"

#include <gtest/gtest.h>

#include "base/core/text.h"
#include "testing/basics/assertions.h"
#include "testing/log/log_capture.h"

namespace loom::test {
namespace {

using namespace std::string_literals;

std::vector<std::string> ColumnsAlwaysOf(const db::Database& db,
                                         const std::vector<std::string>& types) {
  return MUST(db.Scan<std::string>(Context::Background(),
                                   "SELECT column_name::text FROM information_schema.columns "
                                   "WHERE table_schema = 'public' AND column_name <> 'project_id' "
                                   "GROUP BY column_name HAVING bool_and(data_type IN ?)",
                                   types));
}

std::vector<std::string> HostileBodies(const db::Database& db) {
  const auto filled = [&](const Json& text, const Json& number) {
    return BodyOfEveryColumn(
               db, [&](const std::string&) { return text; },
               [&](const std::string&) { return number; })
        .Encode();
  };
  return {"",
          "[1]",
          R"({"name": "cut off)",
          Repeat("[", 100'000),
          filled(1e300, "wrong type"),
          filled("a\0'\"%\\"s, INT64_MAX),
          filled("../../../x", INT64_MIN),
          ReplaceAll(filled("BROKEN", -1), "BROKEN", "\xff\xe4\xb8")};
}

std::string HostileQuery(std::string_view project, std::string_view value) {
  std::string query = fmt::format("?project_id={}", project);
  for (const char* name : {"page", "per_page", "page_size", "limit", "offset", "days", "status",
                           "path", "q", "keyword", "start_date", "end_date", "sort"}) {
    query += fmt::format("&{}={}", name, value);
  }
  return query;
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

void SendHostileInput(const ApiClient& client, const std::vector<Route>& routes,
                      const db::Database& db, std::string_view project) {
  const LogCapture logs;
  const std::vector<std::string> bodies = HostileBodies(db);
  for (const Route& route : routes) {
    SCOPED_TRACE(route.Name());
    for (const char* value : {"9223372036854775807", "-1", "%00%ff'", "..%2F..%2Fx"}) {
      for (const char* parameter : {value, "1"}) {
        client.Send({.method = route.method,
                     .url = route.Path(project, parameter) + HostileQuery(project, value)});
      }
    }
    if (route.method == "GET") continue;
    for (const std::string& body : bodies) {
      const std::string path = fmt::format("{}?project_id={}", route.Path(project, "1"), project);
      client.Send(http::JsonRequest(route.method, path, body));
    }
  }
  for (const LoggedRecord& crash : logs.FindAll("panic")) {
    ADD_FAILURE() << ::testing::PrintToString(crash.fields);
  }
}

}  // namespace loom::test
