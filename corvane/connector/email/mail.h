#pragma once

#include <string>
#include <vector>

#include "base/core/result.h"
#include "base/core/time.h"

namespace loom::corvane::connector {

struct Mail {
  std::string from_name;
  std::string from_address;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string body;
  bool is_html = false;

  // `to`, then `cc`.
  std::vector<std::string> Recipients() const;
};

// The message as it is transmitted, without a final line break. Fails when an address or the
// sender's name holds a line break, with which it could add headers or commands.
Result<std::string> BuildMime(const Mail& mail, Time now);

}  // namespace loom::corvane::connector
