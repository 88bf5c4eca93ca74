#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace loom::skerrit::executor {

// The arguments of a command. Each command reads a few of them.
struct ExecutePayload {
  std::string directory;
  std::string path;
  std::string action;
  std::string pattern;
  std::string query;
  std::map<std::string, std::string> params;
};
JSON_FIELDS(ExecutePayload, directory, path, action, pattern, query, params);

// What a command produced.
struct ResultData {
  int64_t file_count = 0;
  std::vector<std::string> files;
  std::string output;
  std::vector<std::string> uploaded_ids;  // The engine's whole answer to each upload.
};
JSON_FIELDS(ResultData, OMIT_EMPTY(file_count, files, output, uploaded_ids));

}  // namespace loom::skerrit::executor
