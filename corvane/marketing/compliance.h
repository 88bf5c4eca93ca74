#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

// The regional rules for marketing e-mail. A region is read without regard to case and blanks.
namespace loom::corvane::marketing {

struct ComplianceInfo {
  std::string region;
  std::string regulation;
  bool cold_email_allowed = false;
  std::vector<std::string> requirements;
  std::string notes;
};
JSON_FIELDS(ComplianceInfo, region, regulation, cold_email_allowed, requirements, notes);

ComplianceInfo GetComplianceInfo(std::string_view region);

// What a region has to say against a mail.
struct ComplianceError {
  std::string region;
  std::string message;
  bool allowed = false;  // Only a warning.

  std::string Text() const { return fmt::format("[{}] {}", region, message); }
};

std::optional<ComplianceError> ComplianceCheck(std::string_view region);

// The body with a footer, unless it already speaks of unsubscribing.
std::string EnsureUnsubscribeLink(std::string body);

}  // namespace loom::corvane::marketing
