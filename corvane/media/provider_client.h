#pragma once

#include <string>
#include <string_view>

#include "base/http/client/client.h"
#include "base/json/json.h"

namespace loom::corvane::media {

// How the image and video services report a failure within a 2xx answer.
struct ProviderFault {
  std::string code;
  std::string message;
};
JSON_FIELDS(ProviderFault, code, message);

// Makes JSON calls to one generation service. Nothing is retried. Thread-safe.
class ProviderClient {
 public:
  ProviderClient(std::string name, std::string_view base_url, std::string api_key);

  bool has_key() const { return !api_key_.empty(); }
  // Code 1001 without one.
  Result<void> RequireKey() const;

  template <typename Answer>
  Result<Answer> PostJSON(const Context& ctx, std::string_view path, const Json& body) const {
    return Parse<Answer>(TRY(Post(ctx, path, body)));
  }

  // Starts a task. An answer without the task's `id` is a failure, since nothing could follow it
  // up.
  template <typename Answer>
  Result<Answer> Submit(const Context& ctx, std::string_view path, const Json& body) const {
    Answer task = TRY(PostJSON<Answer>(ctx, path, body));
    if (task.id.empty()) return Error("the answer names no task id");
    return task;
  }

  // `task_id` becomes the one last segment below `path`.
  template <typename Answer>
  Result<Answer> GetTask(const Context& ctx, std::string_view path,
                         std::string_view task_id) const {
    return Parse<Answer>(TRY(Get(ctx, path, task_id)));
  }

 private:
  template <typename Answer>
  static Result<Answer> Parse(const std::string& body) {
    if (body.empty()) return Answer{};
    return TRY_OR(json::Decode<Answer>(body),
                  Errorf("unmarshal response failed: {} (body: {})", error, body));
  }

  Result<std::string> Post(const Context& ctx, std::string_view path, const Json& body) const;
  Result<std::string> Get(const Context& ctx, std::string_view path,
                          std::string_view task_id) const;
  Result<std::string> Send(const Context& ctx, http::ClientRequest request) const;

  const std::string name_;
  const std::string base_url_;
  const std::string api_key_;
  const http::Client client_{{.timeout = 300s}};
};

}  // namespace loom::corvane::media
