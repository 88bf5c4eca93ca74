// Tools for tests that call every route of a server, whatever it is for.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/http/router.h"
#include "testing/loopback/api_client.h"

namespace loom::test {

struct Route {
  std::string method;
  std::string pattern;

  std::string Name() const { return method + " " + pattern; }
  // The path, with each parameter replaced by `value`, but the project's by `project`.
  std::string Path(std::string_view project, std::string_view value) const;
};

// The routes whose patterns begin with `prefix`.
std::vector<Route> RoutesBelow(const http::Router& router, std::string_view prefix);

// A body that fits most routes, since their fields are mostly named after columns: it has a member
// for each name that is a text, or a number, in every table that has it. "project_id" is neither.
Json BodyOfEveryColumn(const db::Database& db,
                       const std::function<Json(const std::string& name)>& text,
                       const std::function<Json(const std::string& name)>& number);

// Sends malformed and hostile input to each route. Fails the test for a request that gets no
// answer or crashes its handler.
void SendHostileInput(const ApiClient& client, const std::vector<Route>& routes,
                      const db::Database& db, std::string_view project);

}  // namespace loom::test
