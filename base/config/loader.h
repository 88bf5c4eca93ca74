// Loads a configuration struct from three layers, each overriding the one before: the struct's own
// member initialisers, a YAML file and the environment.
//
// The struct and its sections are described with JSON_FIELDS. Members may be text, booleans,
// numbers, durations, lists of those and maps of those. Keys match in any letter case. A key or
// section of the file that no member takes is no error, so that a file written for another version
// still loads, but each is told in a line of its own. A list may also be written as comma-separated
// text. A duration is text such as "15s"; a bare number in the file counts nanoseconds. A map is
// laid over its default entry by entry, and all its keys arrive in lower case.
#pragma once

#include <string>
#include <vector>

#include "base/core/result.h"
#include "base/json/json.h"

namespace loom::config {

struct Sources {
  // The file to read. When empty, the first config.yaml in `search_directories` is read, and it is
  // no error if there is none.
  std::string path;
  std::vector<std::string> search_directories;

  // With the prefix "QX", the key server.port is overridden by QX_SERVER_PORT. An empty variable
  // counts as unset. A variable is honoured only for a key that has a default or that the file
  // names, so a stray variable cannot switch on what the operator never configured.
  std::string environment_prefix;
  // The keys that count as having a default although their initial value is empty, 0 or false.
  std::vector<std::string> zero_default_keys;
};

namespace internal {

Result<void> LoadInto(const Sources& sources, const json::Codec& codec, void* target,
                      std::vector<std::string>* unknown);

}  // namespace internal

// The file that Load reads for `sources`, absolute; empty where it reads none.
std::string FileOf(const Sources& sources);

// Fails with "read config failed: ..." or "unmarshal config failed: ...". The errors name keys and
// never quote values, which may be secrets. Where `unknown` is given, it gets a line for each key
// or section of the file that no member takes, with the nearest known one where one is close:
// "agent.max_proceses: no such key; did you mean agent.max_processes?".
template <json::Described T>
Result<T> Load(const Sources& sources, std::vector<std::string>* unknown = nullptr) {
  T loaded;
  TRY(internal::LoadInto(sources, json::kCodec<T>, &loaded, unknown));
  return loaded;
}

// `error` of a loaded file's settings, with the keys or sections of the file that no member takes
// (as Load gives them), since a slip in a key is often why a setting is missing:
// "<error> (no setting takes [jwt.secert: no such key; did you mean jwt.secret?])".
Error WithUnknownKeys(const Error& error, const std::vector<std::string>& unknown);

}  // namespace loom::config
