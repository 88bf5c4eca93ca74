#pragma once

#include "platform/repository/companies.h"
#include "platform/repository/members.h"
#include "platform/repository/projects.h"
#include "platform/ws/hub.h"

namespace loom::platform::service {

// Shows the progress of a cloud run to those who answer for the project: its owner, its company's
// owner and administrators, and the platform's super administrators. Thread-safe.
class ProvisionNotifier {
 public:
  ProvisionNotifier(const db::Database& db, ws::Hub& hub)
      : projects_(db), companies_(db), members_(db), hub_(hub) {}

  void Notify(const Context& ctx, uint64_t project_id, std::string_view step,
              std::string_view status, std::string_view message) const;

 private:
  // Nobody, when any part of the answer cannot be read.
  std::vector<uint64_t> Recipients(const Context& ctx, uint64_t project_id) const;

  repository::ProjectRepository projects_;
  repository::CompanyRepository companies_;
  repository::MemberRepository members_;
  ws::Hub& hub_;
};

}  // namespace loom::platform::service
