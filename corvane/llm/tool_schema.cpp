/*
 * Builds the JSON schema that describes a tool's parameters, and parses the arguments that come
 * back. A Param starts in one of the typed factories, passes by move through Required, OneOf and
 * With, and ends in Schema, which as a friend reads its private fields.
 */
#include "corvane/llm/tool_schema.h"

#include <utility>

namespace loom::corvane::llm {

Param::Param(std::string name, std::string_view type, std::string_view description)
    : name_(std::move(name)), schema_{{"type", type}} {
  if (!description.empty()) schema_.Set("description", description);
}

Param Param::String(std::string name, std::string_view description) {
  return {std::move(name), "string", description};
}

Param Param::Integer(std::string name, std::string_view description) {
  return {std::move(name), "integer", description};
}

Param Param::Number(std::string name, std::string_view description) {
  return {std::move(name), "number", description};
}

Param Param::Boolean(std::string name, std::string_view description) {
  return {std::move(name), "boolean", description};
}

Param Param::Object(std::string name, std::string_view description) {
  return {std::move(name), "object", description};
}

Param Param::Array(std::string name, std::string_view description, Json items) {
  return Param(std::move(name), "array", description).With("items", std::move(items));
}

// Only sets a flag, since JSON Schema lists required names on the enclosing object and not inside
// the property. Schema collects them there.
Param Param::Required() && {
  required_ = true;
  return std::move(*this);
}

Param Param::OneOf(const std::vector<std::string>& choices) && {
  return std::move(*this).With("enum", choices);
}

Param Param::With(std::string_view keyword, Json value) && {
  schema_.Set(keyword, std::move(value));
  return std::move(*this);
}

// A required string "path" and an optional boolean "recursive" give properties with both names and
// "required": ["path"].
Json Schema(std::initializer_list<Param> params) {
  Json properties = Json::Object();
  std::vector<std::string> required;
  for (const Param& param : params) {
    properties.Set(param.name_, param.schema_);
    if (param.required_) required.push_back(param.name_);
  }
  Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema.Set("required", required);
  return schema;
}

// Decoding into a map is what limits the top level to an object: "[]" fails, with "parse tool
// arguments" before the reason.
Result<Json> ParseToolCallArguments(std::string_view text) {
  return Json(TRY(json::Decode<JsonMap>(text), "parse tool arguments"));
}

}  // namespace loom::corvane::llm
