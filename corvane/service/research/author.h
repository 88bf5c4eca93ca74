#pragma once

#include "corvane/llm/gateway.h"

namespace loom::corvane::research {

using Questions = std::vector<std::string>;

struct Section {
  std::string question;
  std::string conclusion;
  std::vector<std::string> sources;
};
JSON_FIELDS(Section, question, conclusion, sources);

struct Report {
  std::string title;
  std::string overview;
  std::vector<Section> sections;
};
JSON_FIELDS(Report, title, overview, sections);

// The model's two parts in a research, billed to the context's project. Neither fails: each has a
// plain result for when the model is of no help. Thread-safe.
class Author {
 public:
  explicit Author(llm::Gateway& llm) : llm_(llm) {}

  // One to `depth` sub-questions.
  Questions Decompose(const Context& ctx, const std::string& topic, int64_t depth) const;

  Report Write(const Context& ctx, const std::string& topic, const Questions& questions,
               std::string_view material) const;

 private:
  Result<Report> Synthesize(const Context& ctx, const std::string& topic,
                            const Questions& questions, std::string_view material) const;
  // Gives the JSON part of the answer.
  Result<std::string> Ask(const Context& ctx, std::string purpose, std::string rules,
                          const std::string& prompt) const;

  llm::Gateway& llm_;
};

}  // namespace loom::corvane::research
