/*
 * Embeds texts over HTTP at one of three services. The service's name picks defaults, which the
 * configuration can override when the provider is built. A call writes the request, checks the
 * status, decodes the reply and puts its vectors into input order. Usage is recorded only after
 * that, so a reply that is turned down is not counted.
 */
#include "corvane/llm/embedding/remote_provider.h"

#include "base/core/text.h"
#include "base/json/json.h"
#include "base/json/spooled_text.h"
#include "corvane/llm/provider.h"
#include "corvane/llm/providers/endpoint.h"

namespace loom::corvane::llm {
namespace {

constexpr Duration kDefaultTimeout = 60s;

struct Service {
  std::string name;
  std::string base_url;
  std::string model;
};

// The addresses for GLM and DeepSeek are the defaults of a fresh `LLMConfig`. A chat address that
// was configured gets here only through `config.base_url`.
Service ServiceNamed(std::string_view provider) {
  const config::LLMConfig chat;
  if (provider == kGLM) return {"glm-embedding", chat.glm.base_url, "embedding-3"};
  if (provider == "dashscope") {
    return {"dashscope-embedding", "https://dashscope.aliyuncs.com/compatible-mode/v1",
            "qwen3.7-text-embedding"};
  }
  return {"deepseek-embedding", chat.deepseek.base_url, "deepseek-embed"};
}

struct Entry {
  Embedding embedding;
  // The position of the input text that the vector belongs to.
  int64_t index = 0;
};
JSON_FIELDS(Entry, embedding, index);

struct Response {
  std::vector<Entry> data;
  Json usage;
};
JSON_FIELDS(Response, data, usage);

class RemoteProvider final : public EmbeddingProvider {
 public:
  // Zero counts as unset for the width and the timeout, as an empty string does for the model and
  // the address: a `dim` of 0 gives 1024.
  RemoteProvider(const Service& service, const config::EmbeddingConfig& config,
                 EmbeddingUsage& usage)
      : name_(service.name),
        model_(FirstNonEmpty({config.model, service.model})),
        dim_(config.dim != 0 ? config.dim : kEmbeddingDim),
        endpoint_(
            FirstNonEmpty({config.base_url, service.base_url}), "/embeddings", config.api_key,
            config.request_timeout != Duration::zero() ? config.request_timeout : kDefaultTimeout),
        usage_(usage) {}

  int Dim() const override { return dim_; }
  std::string Name() const override { return name_; }

  Result<std::vector<Embedding>> Embed(const Context& ctx,
                                       std::span<const std::string> texts) const override {
    if (!endpoint_.has_key()) return Errorf("{} api_key not configured", name_);
    // Comes after the key check, so without a key even an empty list is an error. With one, it
    // costs no request.
    if (texts.empty()) return {};
    Response response = TRY(Request(ctx, texts));
    auto vectors = TRY(InInputOrder(std::move(response.data), texts.size()));
    // If the reply has no usage, this is not above 0 and the tokens are estimated.
    usage_.Record(name_, texts, response.usage["prompt_tokens"].Int());
    return vectors;
  }

 private:
  Result<Response> Request(const Context& ctx, std::span<const std::string> texts) const {
    // {"model":…,"input":[…],"dimensions":…}, each text written out as it is sent.
    auto body = std::make_shared<json::SpooledText>();
    // The `AppendEncoded` parts are JSON already and must fit together by hand; names and texts go
    // through the calls that encode them.
    body->AppendEncoded(R"({"model":)").AppendValue(model_).AppendEncoded(R"(,"input":[)");
    for (const std::string& text : texts) {
      // Comparing addresses finds the first text without a counter, and equal texts do not confuse
      // it.
      if (&text != texts.data()) body->AppendEncoded(",");
      body->AppendString(text);
    }
    body->AppendEncoded(R"(],"dimensions":)").AppendValue(dim_).AppendEncoded("}");
    auto answer =
        TRY_OR(endpoint_.Post(ctx, std::move(body)),
               error.Is(http::kErrUnsendable) ? error.Wrap("create embedding request")
                                              : error.Wrap("{} embedding request", name_));
    // Checked before the body is decoded, so an error reply is not taken for a malformed answer.
    TRY(RequireOk(answer, name_ + " embedding"));
    const std::string text = TRY(answer.ReadAll(), "decode embedding response");
    return TRY(json::Decode<Response>(text), "decode embedding response");
  }

  // Surplus entries are tolerated, and of two with the same index the later wins. For two texts,
  // the indices 0 and 0 pass the size check, but slot 1 stays empty and the call fails.
  Result<std::vector<Embedding>> InInputOrder(std::vector<Entry> entries, size_t count) const {
    if (entries.size() < count) {
      return Errorf("{} embedding returned {} vectors, expected {}", name_, entries.size(), count);
    }
    std::vector<Embedding> vectors(count);
    for (auto& [embedding, index] : entries) {
      // `cmp_less` compares true values, so -1 would pass as less than 2; the test against 0 keeps
      // it out.
      if (index >= 0 && std::cmp_less(index, count)) vectors[index] = std::move(embedding);
    }
    for (size_t index = 0; index < count; ++index) {
      // An empty slot means that no entry filled it, or that one did with an empty vector.
      if (vectors[index].empty())
        return Errorf("{} embedding response missing vector at index {}", name_, index);
    }
    return vectors;
  }

  const std::string name_;
  const std::string model_;
  const int dim_;
  const Endpoint endpoint_;
  EmbeddingUsage& usage_;
};

}  // namespace

std::shared_ptr<const EmbeddingProvider> NewRemoteEmbeddingProvider(
    const config::EmbeddingConfig& config, EmbeddingUsage& usage) {
  return std::make_shared<RemoteProvider>(ServiceNamed(config.provider), config, usage);
}

}  // namespace loom::corvane::llm
