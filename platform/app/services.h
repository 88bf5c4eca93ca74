#pragma once

#include <utility>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "platform/config/config.h"
#include "platform/secrets/encryptor.h"
#include "platform/service/admin/admin_service.h"
#include "platform/service/admin/analytics_service.h"
#include "platform/service/admin/audit_service.h"
#include "platform/service/auth/auth_service.h"
#include "platform/service/company/company_service.h"
#include "platform/service/company/department_service.h"
#include "platform/service/company/invitation_service.h"
#include "platform/service/company/member_service.h"
#include "platform/service/credentials/credential_store.h"
#include "platform/service/dashboard/dashboard_service.h"
#include "platform/service/money/billing_service.h"
#include "platform/service/money/ledger_service.h"
#include "platform/service/report/governance_service.h"
#include "platform/service/report/heartbeat_service.h"
#include "platform/ws/hub.h"

namespace loom::platform::app {

// The long-lived components below the handlers. Each is built from those above it, and is
// destroyed before them.
struct Services {
  const config::Config& config;
  Clock& clock;
  const db::Database db;
  const secrets::Encryptor encryptor;

  ws::Hub hub{};
  service::AuthService auth{db, config.jwt, clock};
  service::HMACCredentialStore credentials{db, encryptor};

  service::CompanyService companies{db};
  service::DepartmentService departments{db};
  service::MemberService members{db};
  service::InvitationService invitations{db};

  service::LedgerService ledger{db};
  service::BudgetFuse budget_fuse{db};
  service::BillingService billing{db, config.billing, budget_fuse};
  service::HeartbeatService heartbeats{db};
  service::GovernanceService governance{db};

  service::DashboardService dashboard{db};
  service::AdminService admin{db};
  service::AnalyticsService analytics{db};
  service::AuditService audits{db};
};

}  // namespace loom::platform::app
