// Declaring a tool's parameters, and reading the arguments that a model passes for them.
//
//   Schema({Param::String("path", "文件路径").Required(), Param::Boolean("recursive", "是否递归")})
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "base/json/json.h"

namespace loom::corvane::llm {

// One property of a schema. An empty description is left out.
class Param {
 public:
  static Param String(std::string name, std::string_view description = {});
  static Param Integer(std::string name, std::string_view description = {});
  static Param Number(std::string name, std::string_view description = {});
  static Param Boolean(std::string name, std::string_view description = {});
  static Param Object(std::string name, std::string_view description = {});
  static Param Array(std::string name, std::string_view description = {},
                     Json items = {{"type", "string"}});

  Param Required() &&;
  Param OneOf(const std::vector<std::string>& choices) &&;
  // Any other keyword: With("default", 20).
  Param With(std::string_view keyword, Json value) &&;

 private:
  friend Json Schema(std::initializer_list<Param> params);

  Param(std::string name, std::string_view type, std::string_view description);

  std::string name_;
  Json schema_;
  bool required_ = false;
};

// An object schema. It has the key "required" only when a parameter is.
Json Schema(std::initializer_list<Param> params = {});

// Exactly one JSON object; null counts as an empty one. Read it with `arguments["path"].String()`.
Result<Json> ParseToolCallArguments(std::string_view text);

// The arguments as a struct with JSON_FIELDS.
template <typename T>
Result<T> DecodeArguments(std::string_view text) {
  return TRY(json::Decode<T>(text), "parse arguments");
}

}  // namespace loom::corvane::llm
