#pragma once

#include <string>
#include <string_view>

#include "base/json/json.h"
#include "corvane/llm/gateway.h"

namespace loom::corvane::marketing {

// What a piece of copy is to be. Each type uses only some of the fields.
struct Brief {
  std::string content_type;  // "blog", "social_post", "email_copy" or "ad_copy".
  std::string topic;
  std::string keywords;
  std::string product_info;
  std::string channel;
  std::string target;
  std::string campaign_goal;
  std::string budget;
};
JSON_FIELDS(Brief, content_type, topic, keywords, product_info, channel, target, campaign_goal,
            budget);

bool IsContentType(std::string_view content_type);

// The first heading, else the "Subject:" line, else the beginning of the copy.
std::string TitleOf(std::string_view copy);

// Has a model write marketing copy, billed to the context's project. Thread-safe.
class ContentGenerator {
 public:
  explicit ContentGenerator(llm::Gateway& llm) : llm_(llm) {}

  Result<std::string> GenerateContent(const Context& ctx, const Brief& brief) const;

 private:
  llm::Gateway& llm_;
};

}  // namespace loom::corvane::marketing
