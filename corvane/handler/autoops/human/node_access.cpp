/*
 * Decides whether the operator behind a request may create a human node or act on one. The
 * constructor gathers the identity, the channel and the project's owner once, and both checks
 * judge by these stored facts. Authoring is judged here from the approvers listed under "A", while
 * acting on a node is judged by OperatorCanHandle. A refusal is logged with its circumstances and
 * returned as a forbidden error that carries the reason.
 */
#include "corvane/handler/autoops/human/node_access.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/governance/human/raci.h"
#include "corvane/projectowner/owner.h"

namespace loom::corvane::handler {
namespace {

// Lets "u42", " u42 " and "42" count as the same user.
std::string NormalizeUserID(std::string_view user) { return TrimPrefix(Trim(user), "u"); }

}  // namespace

// Members are initialised in the order of their declaration, and later ones read earlier ones:
// owner_ needs project_id_, since the parameter has been moved from, and is_owner_ needs both
// owner_ and identity_. With no owner resolved, nobody counts as owner.
NodeAccess::NodeAccess(const db::Database& db, const Request& request, std::string project_id)
    : project_id_(std::move(project_id)),
      identity_(RequestIdentity(request)),
      header_operator_(RequestOperator(request)),
      channel_(middleware::AuthChannel(request)),
      owner_(projectowner::Resolve(request.context(), db, project_id_)),
      is_owner_(owner_ && projectowner::IsOwner(*owner_, identity_.operator_name)) {}

Result<void> NodeAccess::MayAuthor(const autoops::RaciAssignments& raci) const {
  // A missing "A" is treated like an empty list, which names no approver.
  const auto approvers = raci.contains("A") ? raci.at("A") : std::vector<std::string>();
  const std::string refusal = AuthoringRefusal(approvers);
  if (refusal.empty()) return {};
  log::Warn("人工节点创建被拒绝：" + refusal, {{"project_id", project_id_},
                                               {"operator", operator_name()},
                                               {"channel", protocol::ChannelName(channel_)},
                                               {"identity_verified", verified()},
                                               {"raci_a", approvers}});
  return AppError(kErrForbidden, refusal);
}

std::string NodeAccess::AuthoringRefusal(const std::vector<std::string>& approvers) const {
  // Tested before the exemptions below, so even the machine channel needs an operator name.
  if (operator_name().empty()) {
    return "缺少操作者身份（既未声明登录用户，也未声明机器通道），拒绝创建人工节点";
  }
  if (channel_ == protocol::Channel::kMachine || is_owner_ || identity_.is_admin) return "";
  if (approvers.empty()) return "";
  // Exactly one approver is accepted. For operator "42", the list {"u42"} passes, but {"u42",
  // "u7"} is refused although it includes the operator.
  if (approvers.size() == 1 && NormalizeUserID(approvers[0]) == NormalizeUserID(operator_name())) {
    return "";
  }
  return fmt::format(
      "普通成员只能把 A(批准) 指派给自己或不指派（当前操作者 {}，请求 A={}）；"
      "代他人建待办请由项目 owner 或平台超管创建",
      operator_name(), FormatList(approvers));
}

Result<void> NodeAccess::MayDecide(const model::HumanTaskNode& node) const {
  // A mismatch is only logged and refuses nothing; the decision below rests on the signed name
  // alone.
  if (operator_name() != header_operator_) {
    log::Warn("身份解析：签名承诺的身份与请求头推导不一致，以签名口径为准（审计留痕）",
              {{"project_id", project_id_},
               {"signed_operator", operator_name()},
               {"header_operator", header_operator_}});
  }
  const auto allowed =
      autoops::OperatorCanHandle(node, {operator_name(), is_owner_, identity_.is_admin});
  if (allowed) return {};
  log::Warn("人工节点操作被拒绝：operator 无权处理该节点（越权尝试，留痕审计）",
            {{"project_id", project_id_},
             {"node_id", node.id},
             {"operator", operator_name()},
             {"reason", allowed.error()},
             {"identity_verified", verified()},
             {"signed_platform_admin", identity_.is_admin},
             {"owner_configured", owner_.has_value()}});
  // The hint is asked for only after a refusal, because finding one also writes a warning.
  const std::string hint = DenialHint();
  return AppErrorf(kErrForbidden, "无权操作：{}{}{}", allowed.error(), hint.empty() ? "" : "；",
                   hint);
}

// Points out a fault of the deployment that may lie behind a refusal.
std::string NodeAccess::DenialHint() const {
  // A missing owner is looked at first, so the hint about the signature appears only where an
  // owner is known.
  if (!owner_) {
    log::Warn("人工节点操作被拒绝：项目 owner 未下发且请求无签名超管身份",
              {{"project_id", project_id_},
               {"operator", operator_name()},
               {"identity_verified", verified()}});
    return "项目 owner 未下发（project_config.owner_user_id 为空）：请在平台确认部署完成或调用 "
           "owner 下发";
  }
  if (!identity_.is_admin && identity_.verified == middleware::Verification::kLegacy) {
    log::Warn("人工节点操作被拒绝：平台管理员身份未随签名传递（identity_verified=legacy）",
              {{"project_id", project_id_}, {"operator", operator_name()}});
    return "平台管理员身份未随签名传递（identity_verified=legacy）：平台版本过旧";
  }
  return "";
}

}  // namespace loom::corvane::handler
