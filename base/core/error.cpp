/*
 * Builds failures as immutable nodes that copies of an error share, each node holding the errors
 * that caused it. Wrapping never changes a node: it makes a new one with the old error as its
 * cause. Lookups therefore test the node itself first and then search its causes depth first, in
 * their order.
 */
#include "base/core/error.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace loom {

struct Error::Node {
  std::string text;
  ErrorKind kind = ErrorKind::kOther;
  const Sentinel* sentinel = nullptr;
  std::optional<AppDetail> app;
  // Causes exist before the node that holds them and never change afterwards, so there are no
  // cycles and the recursive searches end.
  std::vector<Error> causes;
};

Error::Error(Node node) : node_(std::make_shared<const Node>(std::move(node))) {}

Error::Error(std::string text) : Error(Node{.text = std::move(text)}) {}

Error::Error(ErrorKind kind, std::string text)
    : Error(Node{.text = std::move(text), .kind = kind}) {}

Error::Error(const Sentinel& sentinel)
    : Error(Node{.text = std::string(sentinel.text), .sentinel = &sentinel}) {}

const std::string& Error::text() const { return node_->text; }

bool Error::Is(ErrorKind kind) const {
  return node_->kind == kind ||
         std::ranges::any_of(node_->causes, [&](const Error& cause) { return cause.Is(kind); });
}

bool Error::Is(const Sentinel& sentinel) const {
  return node_->sentinel == &sentinel ||
         std::ranges::any_of(node_->causes, [&](const Error& cause) { return cause.Is(sentinel); });
}

// The result points into a shared node and is valid only while some error still holds that node.
const AppDetail* Error::app() const {
  if (node_->app) return &*node_->app;
  for (const Error& cause : node_->causes) {
    if (const AppDetail* detail = cause.app()) return detail;
  }
  return nullptr;
}

// Passes over codes of other kinds: for AppError(500, "failed", RefusedInput(400, "bad")), app()
// finds 500 and this finds 400.
const AppDetail* Error::refusal() const {
  if (node_->kind == ErrorKind::kRefusedInput && node_->app) return &*node_->app;
  for (const Error& cause : node_->causes) {
    if (const AppDetail* detail = cause.refusal()) return detail;
  }
  return nullptr;
}

bool Error::IsAppError() const { return node_->app.has_value(); }

Error Error::Reword(std::string text) const {
  // Kind, sentinel and code stay unset here; they are found through the cause.
  return Error(Node{.text = std::move(text), .causes = {*this}});
}

Error AppError(int code, std::string message) {
  // Braced initializers run in the order written, so the text is formatted before `message` is
  // moved from.
  return Error(Error::Node{.text = fmt::format("[{}] {}", code, message),
                           .app = AppDetail{code, std::move(message)}});
}

Error AppError(int code, std::string message, const Error& cause) {
  return Error(Error::Node{.text = fmt::format("[{}] {}: {}", code, message, cause),
                           .app = AppDetail{code, std::move(message)},
                           .causes = {cause}});
}

Error RefusedInput(int code, std::string message) {
  return Error(Error::Node{.text = fmt::format("[{}] {}", code, message),
                           .kind = ErrorKind::kRefusedInput,
                           .app = AppDetail{code, std::move(message)}});
}

Error JoinErrors(std::span<const Error> errors, std::string_view separator) {
  return Error(Error::Node{.text = fmt::to_string(fmt::join(errors, separator)),
                           .causes = {errors.begin(), errors.end()}});
}

}  // namespace loom
