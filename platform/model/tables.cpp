/*
 * Gathers the descriptions of the platform's tables into the one list that the migration works
 * through.
 */
#include "platform/model/tables.h"

#include "platform/model/company.h"
#include "platform/model/conversation.h"
#include "platform/model/instance.h"
#include "platform/model/member.h"
#include "platform/model/project.h"
#include "platform/model/report.h"
#include "platform/model/user.h"
#include "platform/model/wallet.h"

namespace loom::platform::model {

// Calling Table() builds a description if nothing has used it yet. The pointers refer to static
// objects, so they stay valid and the caller must not delete them. A new record has to be added
// here to get its table, and the count in the migration test raised with it.
std::vector<const db::Schema*> AllTables() {
  return {&User::Table(),
          &Company::Table(),
          &Department::Table(),
          &Member::Table(),
          &Invitation::Table(),
          &KnowledgeBase::Table(),
          &Project::Table(),
          &ProjectBudget::Table(),
          &Instance::Table(),
          &ProvisionLog::Table(),
          &PlatformTransaction::Table(),
          &PlatformBalance::Table(),
          &PromptAuditLog::Table(),
          &InstanceHeartbeat::Table(),
          &Conversation::Table(),
          &ChatMessage::Table(),
          &ChatAttachment::Table(),
          &TokenBillingReport::Table(),
          &BalanceAlertRecord::Table(),
          &GovernanceAuditReport::Table(),
          &ChatConvMapping::Table(),
          &RefreshToken::Table()};
}

}  // namespace loom::platform::model
