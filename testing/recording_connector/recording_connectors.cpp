#include "testing/recording_connector/recording_connectors.h"

#include "testing/basics/assertions.h"

namespace loom::test {

using namespace corvane::connector;

class RecordingConnectors::Instance final : public ConnectorInstance {
 public:
  Instance(std::string id, RecordingConnectors& record) : id_(std::move(id)), record_(record) {
    for (const char* name : {"send_email", "send_notification_email", "send_message",
                             "send_notification", "post_tweet"}) {
      tools_.push_back({.name = name, .direction = "write"});
    }
  }

  Result<ExecuteResult> Execute(const Context&, const ExecuteRequest& request) override {
    const std::lock_guard lock(record_.mutex_);
    record_.calls_.push_back(request);
    return record_.failing ? Failed("down") : Done(Json::Object());
  }
  Result<void> Health(const Context&) override { return {}; }
  std::string ID() const override { return id_; }
  const std::vector<ToolDefinition>& Tools() const override { return tools_; }

 private:
  const std::string id_;
  RecordingConnectors& record_;
  std::vector<ToolDefinition> tools_;
};

void RecordingConnectors::Connect(Registry& registry, const std::string& provider,
                                  const Json& config, const char* permission) {
  corvane::model::Connector row{.connector_id = provider + "-1",
                                .version = 1,
                                .name = provider,
                                .type = provider,
                                .config = config.Encode(),
                                .permission = permission,
                                .status = corvane::model::ConnectorStatus::kActive};
  MUST(registry.Register(Context::Background(), row,
                         std::make_shared<Instance>(row.connector_id, *this)));
}

std::vector<ExecuteRequest> RecordingConnectors::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace loom::test
