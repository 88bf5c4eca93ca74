#include "corvane/ledger/sql/allow_lists.h"

#include <array>

#include "base/core/text.h"

namespace loom::corvane::ledger {
namespace {

// A table is queryable by being in one of these two, so none is without an isolation class.
constexpr std::array kProjectScopedTables = {
    "project_ledger",      "task_queue",     "llm_call_logs", "agents",
    "knowledge_documents", "flow_instances", "budget_alerts", "dashboard_cards"};
constexpr std::array kNonIsolableTables = {"interaction_logs", "agent_task_logs",
                                           "agent_performance", "approval_requests",
                                           "offline_tasks"};

// COALESCE, NULLIF, GREATEST, LEAST and CAST are syntax, not calls.
constexpr std::string_view kAllowedFunctions[] = {
    // Aggregates.
    "count", "sum", "avg", "min", "max", "array_agg", "string_agg", "bool_and", "bool_or", "every",
    "stddev", "stddev_pop", "stddev_samp", "variance", "var_pop", "var_samp", "corr", "covar_pop",
    "covar_samp", "regr_slope", "regr_intercept", "regr_r2", "percentile_cont", "percentile_disc",
    "mode",
    // Windows.
    "row_number", "rank", "dense_rank", "percent_rank", "cume_dist", "ntile", "lag", "lead",
    "first_value", "last_value", "nth_value",
    // Numbers.
    "abs", "ceil", "ceiling", "floor", "round", "trunc", "sign", "mod", "div", "power", "pow",
    "sqrt", "cbrt", "exp", "ln", "log", "log10", "pi", "random", "width_bucket", "to_number",
    "generate_series",
    // Text.
    "length", "char_length", "character_length", "octet_length", "lower", "upper", "initcap",
    "concat", "concat_ws", "format", "left", "right", "lpad", "rpad", "btrim", "ltrim", "rtrim",
    "substr", "substring", "position", "strpos", "starts_with", "replace", "translate", "reverse",
    "split_part", "md5", "regexp_match", "regexp_matches", "regexp_replace", "to_char",
    // Arrays.
    "array_length", "array_to_string", "string_to_array", "cardinality", "unnest",
    // Dates.
    "now", "age", "date", "date_bin", "date_part", "date_trunc", "extract", "make_date",
    "make_interval", "make_time", "make_timestamp", "make_timestamptz", "justify_days",
    "justify_hours", "justify_interval", "to_date", "to_timestamp",
    // JSON.
    "to_json", "to_jsonb", "row_to_json", "json_agg", "jsonb_agg", "json_object_agg",
    "jsonb_object_agg", "json_build_array", "jsonb_build_array", "json_build_object",
    "jsonb_build_object", "json_array_length", "jsonb_array_length", "json_array_elements",
    "jsonb_array_elements", "json_array_elements_text", "jsonb_array_elements_text",
    "json_extract_path", "jsonb_extract_path", "json_extract_path_text", "jsonb_extract_path_text",
    "json_object_keys", "jsonb_object_keys", "json_typeof", "jsonb_typeof", "jsonb_pretty",
    // What the parser makes of AT TIME ZONE, OVERLAPS, ESCAPE, SIMILAR TO and TABLESAMPLE.
    "timezone", "overlaps", "like_escape", "similar_to_escape", "bernoulli"};

// What the parser makes of INT, INTEGER, DECIMAL, FLOAT, DOUBLE PRECISION, BOOLEAN, CHAR(n),
// VARCHAR, TIMESTAMP WITH TIME ZONE and the like, and the names that stand for themselves: the
// server's own data types whose values name nothing in the database. Not among them are oid and
// the reg types, which name objects, and aclitem, which names roles.
constexpr std::string_view kAllowedTypes[] = {
    // Numbers, texts and times.
    "int2", "int4", "int8", "float4", "float8", "numeric", "money", "bool", "text", "varchar",
    "bpchar", "char", "name", "bytea", "bit", "varbit", "date", "time", "timetz", "timestamp",
    "timestamptz", "interval", "json", "jsonb", "jsonpath", "uuid", "xml",
    // Addresses, shapes, text search and ranges.
    "inet", "cidr", "macaddr", "macaddr8", "point", "line", "lseg", "box", "path", "polygon",
    "circle", "tsvector", "tsquery", "int4range", "int8range", "numrange", "tsrange", "tstzrange",
    "daterange", "int4multirange", "int8multirange", "nummultirange", "tsmultirange",
    "tstzmultirange", "datemultirange",
    // Transactions and the write-ahead log.
    "xid", "xid8", "cid", "tid", "pg_lsn", "pg_snapshot", "txid_snapshot"};

}  // namespace

bool IsProjectScopedTable(std::string_view name) { return IsOneOf(name, kProjectScopedTables); }

bool IsAllowedQueryTable(std::string_view name) {
  return IsProjectScopedTable(name) || IsOneOf(name, kNonIsolableTables);
}

bool IsAllowedFunction(std::string_view name) { return IsOneOf(name, kAllowedFunctions); }

bool IsAllowedType(std::string_view name) {
  return IsOneOf(name, kAllowedTypes) || IsAllowedQueryTable(TrimPrefix(name, "public."));
}

}  // namespace loom::corvane::ledger
