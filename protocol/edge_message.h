#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/core/time.h"
#include "base/json/json.h"

namespace loom::protocol {

// Where an edge node reaches its engine.
inline constexpr std::string_view kEdgeSocketPath = "/ws/edge";
inline constexpr std::string_view kEdgeRegisterPath = "/api/v1/edge/register";
inline constexpr std::string_view kEdgeUploadPath = "/api/v1/edge/upload";

// The engine ends a connection that sends it a larger message.
inline constexpr size_t kMaxEdgeMessageBytes = size_t{8} << 20;

// Compared exactly. Both sides skip a message of a type that they do not know.
struct MessageType {
  static constexpr auto kRegister = "register";
  static constexpr auto kRegisterAck = "register_ack";
  static constexpr auto kHeartbeat = "heartbeat";
  static constexpr auto kPong = "pong";
  static constexpr auto kExecute = "execute";
  static constexpr auto kResult = "result";
  static constexpr auto kConfigSync = "config_sync";
  static constexpr auto kFileUpload = "file_upload";
};

// One text frame between an edge node and its engine, in either direction.
struct Message {
  std::string type;  // A MessageType.
  std::string id;
  std::string task_id;
  std::string command;
  RawJson payload;
  std::string callback_url;
  std::string status;
  RawJson data;
  std::string error;
  int64_t timestamp = 0;  // Unix milliseconds.

  std::string Marshal() const;
};
JSON_FIELDS(Message, type,
            OMIT_EMPTY(id, task_id, command, payload, callback_url, status, data, error),
            timestamp);

Message NewMessage(std::string_view type, Time now);
Result<Message> UnmarshalMessage(std::string_view frame);

// The payload of a "register" message. The engine refuses longer fields.
struct RegisterPayload {
  static constexpr size_t kMaxClientIDBytes = 64;
  static constexpr size_t kMaxDeviceNameBytes = 128;
  static constexpr size_t kMaxVersionBytes = 32;

  std::string client_id;
  std::string device_name;
  std::string version;
};
JSON_FIELDS(RegisterPayload, client_id, device_name, version);

// The body that exchanges an activation code for a device token.
struct ActivateRequest {
  std::string client_id;
  std::string device_name;
  std::string activation_code;
  std::string version;
};
JSON_FIELDS(ActivateRequest, client_id, device_name, activation_code, version);

// The "meta" field of an upload: what the node made of the document.
struct UploadMeta {
  std::string title;
  std::string source_type;
  std::string clean_text;
  std::string kb_scope;
  std::string kb_id;
  std::string doc_source;
};
JSON_FIELDS(UploadMeta, title, source_type, clean_text, kb_scope, kb_id, doc_source);

}  // namespace loom::protocol
