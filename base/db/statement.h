// Builds SQL from pieces and turns it into what a driver executes.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "base/db/driver.h"
#include "base/db/value.h"

namespace loom::db {

// Appends `text` as it stands.
void Append(Sql& sql, std::string_view text);
// Appends a mark for `value`.
void AppendValue(Sql& sql, Value value);
// Appends `lead` and then `pieces` with `separator` between them; nothing when there are none.
void AppendAll(Sql& sql, std::string_view lead, const std::vector<Sql>& pieces,
               std::string_view separator);
// The same, moving each piece's values rather than copying them.
void AppendAll(Sql& sql, std::string_view lead, std::vector<Sql>&& pieces,
               std::string_view separator);

// Spells out lists and nested SQL and numbers the marks. The result points into `sql`. Fails when
// marks and values differ in number.
Result<Statement> Bind(const Sql& sql, const Dialect& dialect);

// The length of the quoted text, quoted name or comment that `text` begins with; 0 if none. One
// left open runs to the end of `text`.
size_t QuotedLength(std::string_view text);

}  // namespace loom::db
