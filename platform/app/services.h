/*
 * Wires the platform's services into one aggregate, with the configuration, clock, database,
 * encryptor and surroundings coming in from outside and the rest built from them by default
 * initializers. C++ initializes members in declaration order, so an initializer may name just what
 * stands above it, and a line moved up past something it uses would read an object not yet built.
 * Money, instance, project and chat services share single objects such as the storage, trail and
 * pauser declared before them. Whether forwarding is enabled decides if the engine client and the
 * chat relay exist, and their users then receive null pointers.
 */
#pragma once

#include <utility>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "platform/app/surroundings.h"
#include "platform/config/config.h"
#include "platform/secrets/encryptor.h"
#include "platform/service/admin/admin_service.h"
#include "platform/service/admin/analytics_service.h"
#include "platform/service/admin/audit_service.h"
#include "platform/service/auth/auth_service.h"
#include "platform/service/chat/chat_service.h"
#include "platform/service/company/company_service.h"
#include "platform/service/company/department_service.h"
#include "platform/service/company/invitation_service.h"
#include "platform/service/company/member_service.h"
#include "platform/service/credentials/credential_store.h"
#include "platform/service/dashboard/dashboard_service.h"
#include "platform/service/instance/deployment_confirmer.h"
#include "platform/service/instance/instance_secrets.h"
#include "platform/service/instance/project_access.h"
#include "platform/service/instance/status_sync_worker.h"
#include "platform/service/money/billing_service.h"
#include "platform/service/money/ledger_service.h"
#include "platform/service/project/project_creator.h"
#include "platform/service/report/governance_service.h"
#include "platform/service/report/heartbeat_service.h"
#include "platform/ws/hub.h"

namespace loom::platform::app {

// The long-lived components below the handlers. Each is built from those above it, and is
// destroyed before them.
struct Services {
  // Held by reference, as is the clock, so both must outlive this struct. The members from here to
  // `surroundings` have no initializers, and whoever builds the struct supplies them in this
  // order.
  const config::Config& config;
  Clock& clock;
  const db::Database db;
  const secrets::Encryptor encryptor;
  const std::optional<service::GrantHost> grant_host;
  const Surroundings surroundings;

  ws::Hub hub{};
  service::AuthService auth{db, config.jwt, clock};
  service::HMACCredentialStore credentials{db, encryptor};

  // What one user keeps, which their chats and their companies share.
  service::UserStorage user_storage{db, config.chat.max_user_bytes};
  service::CompanyService companies{db, user_storage};
  service::DepartmentService departments{db, user_storage};
  service::MemberService members{db, user_storage};
  service::InvitationService invitations{db, user_storage};

  service::HeartbeatService heartbeats{db};
  service::GovernanceService governance{db, user_storage};

  service::DashboardService dashboard{db};
  service::AdminService admin{db};
  service::AnalyticsService analytics{db};
  service::AuditService audits{db};

  // Talking to engines.
  service::HostGuard host_guard{config.corvane_forward.trusted_instance_hosts};
  // One object for the engine client and the grant pusher, so that both draw on the same
  // timestamps.
  service::RequestTimestamps timestamps{clock};
  // Null while forwarding is off.
  const std::unique_ptr<service::CorvaneClient> engines =
      config.corvane_forward.enabled
          ? std::make_unique<service::CorvaneClient>(config.corvane_forward, host_guard, timestamps)
          : nullptr;
  service::ProvisionTrail trail{db, user_storage};
  service::GrantPusher grants{grant_host, credentials, trail, timestamps};
  // Gets a borrowed pointer that is null while forwarding is off; `engines` keeps ownership. The
  // same holds for the probe and the loops below, so all three have to cope with null.
  service::SettingsPusher settings{db, engines.get(), credentials, trail};
  service::EngineProbe probe{engines.get(), credentials, clock};
  service::RemoteLoop loops{engines.get(), credentials};

  // Money.
  service::ProjectPauser pauser{db, loops, trail};
  // Stands before the ledger and the billing service because both are given this same watch, which
  // in turn needs the pauser.
  service::WalletWatch wallet_watch{db, config.billing.suspend_on_zero, pauser};
  service::LedgerService ledger{db, wallet_watch};
  // Shared by billing and, further down, by the project service.
  service::BudgetFuse budget_fuse{db};
  service::BillingService billing{db, config.billing, budget_fuse, wallet_watch};

  // Instances and their machines.
  cloud::Registry clouds{config, surroundings.cloud_urls, clock};
  service::InstanceService instances{db, clouds, trail, clock, pauser};
  // Takes the same trail, grant pusher and settings pusher as the instance secrets below, so
  // registering an instance and changing its secrets go through the same objects.
  service::InstanceRegistrar registrar{db, encryptor, host_guard, trail, grants, settings};
  service::InstanceSecrets instance_secrets{db, encryptor, trail, grants, settings};
  service::DeploymentConfirmer confirmer{db, config.provision, probe, trail, settings, pauser};
  service::StatusSyncWorker status_sync{db, clouds, clock};
  // Built even when the surroundings bring their own executor; the orchestrator below then leaves
  // it unused.
  ssh::SSHExecutor ssh{clock};
  service::ProvisionNotifier progress{db, hub};
  // The inner braces bundle what the orchestrator works with. An executor from the surroundings
  // takes precedence over `ssh` above, and the choice is made once, here.
  service::ProvisionOrchestrator orchestrator{
      {repository::ProjectRepository(db), config.ssh, surroundings.ssh ? *surroundings.ssh : ssh,
       encryptor, credentials, trail, progress, settings, clock, surroundings.engine_port},
      clouds};

  service::ProjectAccess project_access{db};
  service::ProjectService projects{db, budget_fuse, pauser, instances, settings, user_storage};
  service::ProjectCreator project_creator{db,    registrar, orchestrator,
                                          trail, settings,  user_storage};

  // Chats.
  llm::Gateway models{config.llm};
  service::ConversationService conversations{db, user_storage};
  service::AttachmentService attachments{db, user_storage, surroundings.documents, clock};
  // Exists exactly when `engines` does, since it dereferences that client. It also needs the
  // conversations, so it cannot move above them.
  const std::unique_ptr<service::ProjectRelay> relay =
      engines ? std::make_unique<service::ProjectRelay>(db, *engines, credentials, conversations,
                                                        config.corvane_forward.bound_project_id)
              : nullptr;
  // Receives null for the relay while forwarding is off. Being last, it is destroyed first, while
  // the relay and models it was given still exist.
  service::ChatService chat{db, models, conversations, attachments, project_access, relay.get()};
};

}  // namespace loom::platform::app
