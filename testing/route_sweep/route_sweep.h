// Tools for tests that call every route of a server, whatever it is for.
#pragma once

#include <functional>
#include <span>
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

// What one route answered to one kind of hostile input, such as "cut-off body" or "dotdot id".
struct HostileAnswer {
  Route route;
  std::string input;
  std::string target;
  bool names_record = false;  // Its path has a parameter, the project's included.
  ApiAnswer answer;
};

// Sends malformed and hostile input to each route: in a path parameter other than the project's
// ("huge id", "beyond id" past the largest bigint, "top id" the largest unsigned 64-bit number,
// "past id" one more, "long id" of 5,000 digits, "negative id", "NUL id", "broken id", "dotdot id",
// "dots id"), in the query ("huge query" and so on but for the long value, in the usual paging and
// filter names and every name of an integer id column, with the path parameters 1) and, but for
// GET, as the body ("empty body", "list body", "cut-off body", "deep body", "wrong-type body", and
// well-formed ones whose texts are NUL and quotes, "../" paths or broken UTF-8 and whose numbers
// lie at the ends of 64 bits: "NUL body", "dotdot body", "broken-UTF-8 body").
// `before_each` runs before each request, for instance to let a rate limit's window pass. Fails the
// test for a request that gets no answer or crashes its handler.
std::vector<HostileAnswer> SendHostileInput(
    const ApiClient& client, const std::vector<Route>& routes, const db::Database& db,
    std::string_view project, const std::function<void(const Route&)>& before_each = {});

// Where a route's rules let it take hostile input, or give the answer to it.
struct Tolerance {
  std::string_view routes;  // a regular expression, matched in full against Route::Name()
  std::string_view inputs;  // a regular expression, matched in full against the input's name
  std::string_view reason;
  // The status of the answer that the route's rules give this input, such as 500 where they let
  // the engine's own failure answer it: every covered answer must have exactly this status. 0: the
  // input may be taken (a success) as well as refused.
  int status = 0;
  // The status of a failure that is not the input's fault, such as 500 for a model that the test
  // does not configure, which a covered answer may have in place of its own.
  int unavailable = 0;
};

// Fails the test for every answer that is not a refusal of the client's request (a status of 400
// to 499, with a code other than 0 where there is an envelope), unless a tolerance covers the route
// and the input. A body that does not bind, sent where no record is named, must be refused as such:
// 400, unless the caller may not call the route at all (401 or 403). An answer covered by a
// tolerance with a status must have that status; one covered only by others may also be a success
// or a failure of their `unavailable` status. A tolerance that covers no answer fails the test too,
// so that the tables keep up with the routes.
void ExpectRefusals(std::span<const HostileAnswer> answers, std::span<const Tolerance> tolerated);

// Fails the test for every answer that shows the database's code for an error ("SQLSTATE") or a
// path in one of `host_folders` as the host names it: neither is the caller's business.
void ExpectNothingOfTheHost(std::span<const HostileAnswer> answers,
                            std::span<const std::string> host_folders);

}  // namespace loom::test
