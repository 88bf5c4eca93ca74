#include "base/http/client/response_stream.h"

#include <utility>

#include "base/http/client/errors.h"
#include "base/http/client/transfer.h"

namespace loom::http {

ResponseStream::ResponseStream(ResponseHead head, std::unique_ptr<Transfer> transfer)
    : ResponseHead(std::move(head)), transfer_(std::move(transfer)) {}

ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&&) noexcept = default;
ResponseStream::~ResponseStream() = default;

Result<std::string> ResponseStream::Read() {
  if (unread_.empty()) return transfer_->Read();
  return Take(unread_.size());
}

Result<std::optional<std::string>> ResponseStream::ReadLine(size_t max_bytes) {
  size_t end = unread_.find('\n');
  while (end == std::string::npos && unread_.size() <= max_bytes) {
    const size_t searched = unread_.size();
    if (!TRY(Fill())) break;
    end = unread_.find('\n', searched);
  }
  if (unread_.empty()) return std::optional<std::string>();
  const size_t length = std::min(end, unread_.size());
  if (length > max_bytes) {
    return Error(kErrResponseTooLarge)
        .Reword(fmt::format("response line exceeds {} bytes", max_bytes));
  }
  std::string line = Take(length + 1);
  line.resize(length);
  if (line.ends_with('\r')) line.pop_back();
  return std::optional(std::move(line));
}

Result<std::string> ResponseStream::ReadAll(size_t max_bytes) {
  std::string body = TRY(ReadUpTo(max_bytes));
  if (!unread_.empty() || TRY(Fill())) {
    return Error(kErrResponseTooLarge)
        .Reword(fmt::format("response body exceeds {} bytes", max_bytes));
  }
  return body;
}

Result<std::string> ResponseStream::ReadUpTo(size_t max_bytes) {
  while (unread_.size() < max_bytes) {
    if (!TRY(Fill())) break;
  }
  return Take(max_bytes);
}

Result<bool> ResponseStream::Fill() {
  const std::string bytes = TRY(transfer_->Read());
  unread_ += bytes;
  return !bytes.empty();
}

std::string ResponseStream::Take(size_t count) {
  if (count >= unread_.size()) return std::exchange(unread_, {});
  std::string taken = unread_.substr(0, count);
  unread_.erase(0, count);
  return taken;
}

}  // namespace loom::http
