#include "testing/kestrix/kestrix_stand_in.h"

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "testing/basics/assertions.h"
#include "testing/kestrix/resources.h"

namespace loom::test {
namespace {

std::string SessionLog(const KestrixTurn& turn) {
  Json content = Json::Array({Json{{"type", "text"}, {"text", turn.output}}});
  for (const auto& [name, input] : turn.tool_uses) {
    content.Push({{"type", "tool_use"}, {"name", name}, {"input", input}});
  }
  const Json usage{{"input_tokens", turn.input_tokens},
                   {"output_tokens", turn.output_tokens},
                   {"cache_read_input_tokens", turn.cache_read_tokens},
                   {"cache_creation_input_tokens", turn.cache_creation_tokens}};
  const Json message{
      {"id", "msg-@CALL@"}, {"role", "assistant"}, {"content", content}, {"usage", usage}};
  return json::Encode({{"type", "assistant"}, {"timestamp", "@NOW@"}, {"message", message}}) + "\n";
}

std::string CallFile(size_t index, std::string_view name) {
  return fmt::format("call-{}/{}", index, name);
}

}  // namespace

bool KestrixCall::Alive() const {
  return std::ranges::any_of(pids, [](const std::string& pid) {
    const auto state = os::ReadFile("/proc/" + pid + "/stat");
    return state && !state->contains(") Z ");
  });
}

KestrixStandIn::KestrixStandIn()
    : program_(
          home_.WriteScript("kestrix", Render(resources::kProgram, {{"home", home_.path()}}))) {
  Always({});
}

void KestrixStandIn::Next(const KestrixTurn& turn) {
  const std::string stored = Store(turn);
  Publish(fmt::format("next-{:04}", turns_), stored);
}

void KestrixStandIn::When(std::string_view text, const KestrixTurn& turn) {
  const std::string stored = Store(turn);
  Publish(fmt::format("when-{:04}", turns_), fmt::format("{}\n{}", stored, text));
}

void KestrixStandIn::Always(const KestrixTurn& turn) { Publish("always", Store(turn)); }

std::vector<KestrixCall> KestrixStandIn::Calls() const {
  std::vector<KestrixCall> calls;
  while (home_.Exists(CallFile(calls.size(), "args"))) calls.push_back(Call(calls.size()));
  return calls;
}

std::string KestrixStandIn::Store(const KestrixTurn& turn) {
  const std::string folder = fmt::format("turn-{}", ++turns_);
  home_.Write(folder + "/output", turn.output);
  home_.Write(folder + "/exit_code", std::to_string(turn.exit_code));
  home_.Write(folder + "/commands", turn.commands);
  if (turn.hang) home_.Write(folder + "/hang", "");
  if (turn.writes_log) home_.Write(folder + "/session", SessionLog(turn));
  return home_.Path(folder);
}

// In one step, since a run may start at any moment.
void KestrixStandIn::Publish(std::string_view name, std::string_view content) const {
  MUST(os::Rename(home_.Write("draft", content), home_.Path(name)));
}

KestrixCall KestrixStandIn::AwaitFile(size_t index, std::string_view name) const {
  if (!Eventually([&] { return home_.Exists(CallFile(index, name)); })) {
    throw std::runtime_error(fmt::format("kestrix never wrote {}", CallFile(index, name)));
  }
  auto args = Split(home_.Read(CallFile(index, "args")), std::string_view("\0", 1));
  args.pop_back();
  return {.args = std::move(args),
          .dir = Trim(home_.Read(CallFile(index, "dir"))),
          .pids = SplitWords(home_.Read(CallFile(index, "pids")))};
}

}  // namespace loom::test
