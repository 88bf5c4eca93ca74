#include "corvane/model/conversation.h"

namespace loom::corvane::model {

const db::Table<Conversation>& Conversation::Table() {
  static const db::Table<Conversation> table{
      "conversations",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(title).Varchar(200),
          COLUMN(scope).Varchar(32).Index().Default("project"),
          COLUMN(company_id).Index().OmitEmpty(),
          COLUMN(project_id).Varchar(64).Index().OmitEmpty(),
          COLUMN(user_id).Index(),
          COLUMN(model_pref).Varchar(64).OmitEmpty(),
          COLUMN(summary).OmitEmpty(),
          COLUMN(status).Varchar(32).Index().Default(ConversationStatus::kActive),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<ChatMessage>& ChatMessage::Table() {
  static const db::Table<ChatMessage> table{
      "chat_messages",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(conversation_id).Index().NotNull(),
          COLUMN(role).Varchar(32).NotNull(),
          COLUMN(content),
          COLUMN(reasoning_content).OmitEmpty(),
          COLUMN(tool_calls).Jsonb().FillOnSave("[]").OmitEmpty(),
          COLUMN(tool_call_id).Varchar(64).OmitEmpty(),
          COLUMN(model_used).Varchar(64).OmitEmpty(),
          COLUMN(tokens_input).Default(0),
          COLUMN(tokens_output).Default(0),
          COLUMN(duration_ms).Default(0),
          COLUMN(attachments).Jsonb().FillOnSave("[]").OmitEmpty(),
          COLUMN(status).Varchar(32).Default("done"),
          COLUMN(created_at).Index(),
      },
  };
  return table;
}

const db::Table<ChatAttachment>& ChatAttachment::Table() {
  static const db::Table<ChatAttachment> table{
      "chat_attachments",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(charged_project_id).Varchar(64).Index().Hidden(),
          COLUMN(conversation_id).Index(),
          COLUMN(message_id).Index().OmitEmpty(),
          COLUMN(filename).Varchar(255),
          COLUMN(file_size),
          COLUMN(file_type).Varchar(32),
          COLUMN(file_path).Varchar(500),
          COLUMN(parsed_text).OmitEmpty(),
          COLUMN(parse_status).Varchar(32).Default(ParseStatus::kPending),
          COLUMN(created_at).Index(),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
