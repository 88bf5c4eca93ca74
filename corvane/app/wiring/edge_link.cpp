/*
 * Joins the engine to its edge nodes: credentials, activation, the hub and the receiving of
 * documents are built here and handed to two handlers. Documents go through the intake, which is
 * built on the knowledge pipeline, and the knowledge phase gets a callback to retry stored ones.
 * The command sweeper is started by Start, not by the constructor.
 */
#include "corvane/app/wiring/edge_link.h"

#include "base/log/log.h"
#include "corvane/app/wiring/knowledge.h"

namespace loom::corvane::wiring {

EdgeLink::EdgeLink(Core& core, Knowledge& knowledge)
    : multi_project(core.config.platform.multi_project),
      credentials(core.db, core.config.platform.edge_token),
      activation(core.db, core.clock, core.config.platform, core.config.edge),
      hub(core.db, core.clock, core.row_room, core.config.platform.project_id, core.config.edge),
      uploads(core.config.knowledge.upload_dir, core.clock),
      intake(core.db, knowledge.pipeline, core.config.platform.project_id, core.clock),
      documents(core.db, uploads, intake, core.store_room, core.row_room,
                core.config.platform.project_id),
      node_handler(activation, credentials, hub, documents),
      status_handler(hub, uploads, multi_project) {
  // The callback keeps a plain pointer to intake, so it may be called only while this object
  // lives, and this object must stay where it is.
  knowledge.maintenance.SetEdgeRetry(
      std::bind_front(&edge::KnowledgeIntake::RetryStoredDocument, &intake));

  const config::EdgeConfig& limits = core.config.edge;
  log::Info("边缘 WS 阈值与接入治理上限已生效（configs edge.* 段，#169/#191）",
            {{"edge_command_sent_timeout", limits.command_sent_timeout},
             {"edge_read_timeout_window", limits.read_timeout_window},
             {"edge_max_conns", limits.max_conns},
             {"edge_max_conns_per_identity", limits.max_conns_per_identity},
             {"edge_msg_per_window", limits.msg_per_window},
             {"edge_device_token_ttl", limits.device_token_ttl},
             {"edge_max_devices", limits.max_devices},
             {"edge_activate_ip_per_window", limits.activate_ip_per_window},
             {"edge_activate_code_per_window", limits.activate_code_per_window},
             {"edge_activate_rate_window", limits.activate_rate_window}});
}

void EdgeLink::BindRoutes(const handler::RouteGroups& groups) {
  // With multi_project set the node routes are not registered, so no node gets in through them;
  // the status routes exist in both cases.
  if (!multi_project) node_handler.BindRoutes(groups);
  status_handler.BindRoutes(groups);
}

void EdgeLink::Start() { hub.StartCommandSweeper(); }

}  // namespace loom::corvane::wiring
