#pragma once

#include <string_view>

// All that a guarded query may read and call. Names are compared exactly.
namespace loom::corvane::ledger {

// A queryable table whose rows belong to the project in their `project_id`.
bool IsProjectScopedTable(std::string_view name);

// Those, and the tables without a project column, which all projects of an engine share.
bool IsAllowedQueryTable(std::string_view name);

// An ordinary function that computes from its arguments and reads nothing else.
bool IsAllowedFunction(std::string_view name);

// A type that a value may be cast to: one of the usual data types, by the name that the parser
// gives it, or the row type of a queryable table. Casts to any other type could name objects of
// the database, as those to the object identifier types do.
bool IsAllowedType(std::string_view name);

}  // namespace loom::corvane::ledger
