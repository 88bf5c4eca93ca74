// How a long parameter reaches the server without libpq holding all of it: it is streamed into a
// table of the session with COPY, in pieces, and the statement reads it from there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loom::db {

// libpq copies a parameter whole into its output buffer, and streaming costs five round trips
// more; a parameter is streamed when it is longer than a piece of the stream, so that either way
// the buffer holds no more than about a piece of any one parameter.
inline constexpr size_t kStreamPiece = 1u << 20;

// The table of the session that holds the parameters of the statement in flight: one row each,
// under its number.
inline constexpr char kLongParametersTable[] = "pg_temp.loom_long_parameters";
// Whether the session can keep the table: not in a read-only transaction, and with the right to.
inline constexpr char kCanStream[] =
    "SELECT current_setting('transaction_read_only') = 'off' AND "
    "has_database_privilege(current_database(), 'TEMPORARY')";
// Makes the table, if need be, and empties it.
inline constexpr char kPrepareLongParameters[] =
    "CREATE TEMP TABLE IF NOT EXISTS pg_temp.loom_long_parameters (n integer NOT NULL, v text NOT "
    "NULL); TRUNCATE pg_temp.loom_long_parameters";
inline constexpr char kCopyLongParameters[] =
    "COPY pg_temp.loom_long_parameters (n, v) FROM STDIN (FORMAT binary)";

// The name of a type of the server that text converts to by the type's input, as a text parameter
// does; nullopt for one that a long parameter is not streamed into.
std::optional<std::string_view> StreamedTypeName(unsigned int type);  // An Oid.

// What stands in the statement for parameter `number` of type `type_name`, read from the table.
std::string StreamedParameter(int number, std::string_view type_name);

// `text` with each mark "$k" for which `replacements[k - 1]` is not empty replaced by that text.
// Marks are found as the server finds them: not inside quoted text, quoted names, dollar quotes or
// comments, nor as part of a name.
std::string ReplaceMarks(std::string_view text, const std::vector<std::string>& replacements);

// The binary form of COPY: what comes before the rows, before one row's text of `length` bytes
// (the row's number, then the text's length), and after the rows.
std::string CopyHeader();
std::string CopyRowStart(int number, size_t length);
std::string CopyTrailer();

}  // namespace loom::db
