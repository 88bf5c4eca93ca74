/*
 * Turns a call's parameters into a digest and a sealed text, and later back into parameters only
 * if both still agree. Digest and sealing read the same JSON encoding piece by piece, so the
 * digest of the decrypted text can be compared with the stored one directly. Resolving checks
 * presence, decryption, digest and JSON shape in that order, and the first failure ends it with an
 * error naming the audit row.
 */
#include "corvane/connector/sealed_params.h"

#include <tuple>

#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "base/log/log.h"

namespace loom::corvane::connector {
namespace {

// The parameters' text is read in pieces of this size, so that long ones are never held as text.
constexpr size_t kPieceBytes = 256 * 1024;

struct Doubt {
  std::string_view reason;
  std::string_view detail;
};

constexpr Doubt kNotSealed{
    "legacy_redacted_snapshot",
    "raw_request 密文缺失或解密失败（上线前的旧单，或连接器主密钥 "
    "QX_CONNECTOR_ENCRYPT_KEY/.connector-key 变更）；未执行任何外部调用，请重新发起该操作"};
constexpr Doubt kDrifted{
    "params_drift",
    "原始入参摘要与建单时记录的 params_sha256 不一致，疑似执行参数被改写；未执行任何外部调用"};
constexpr Doubt kMalformed{"params_malformed",
                           "原始入参加密内明文非合法 JSON 对象；未执行任何外部调用"};

Error FailClosed(const Doubt& doubt, uint64_t audit_id) {
  return Errorf("{}: 审计单 {} 拒绝执行（{}）", doubt.reason, audit_id, doubt.detail);
}

std::optional<std::string> Sealed(Result<std::string> sealed) {
  if (!log::ErrorIfFailed(sealed,
                          "connector audit: 原始入参加密失败，批准路径将 fail-closed 拒执行")) {
    return std::nullopt;
  }
  return std::move(*sealed);
}

}  // namespace

std::string ParamsDigest(const Json& params) {
  crypto::Hasher hasher(crypto::Algorithm::kSha256);
  // The result can be dropped because this callback never refuses a piece.
  std::ignore = params.EncodeInPieces(kPieceBytes, [&](std::string_view piece) {
    hasher.Update(piece);
    return true;
  });
  return crypto::HexEncode(hasher.Finish());
}

std::optional<std::string> SealAuditRawParams(const secrets::Cipher& cipher, const Json& params) {
  return Sealed(cipher.EncryptPieces(params.ExactEncodedSize(), [&](const auto& sink) {
    return params.EncodeInPieces(kPieceBytes, sink);
  }));
}

std::optional<std::string> SealAuditRawParams(const secrets::Cipher& cipher, Json&& params) {
  // The size is taken while the parameters are still whole; the lambda holds them by reference,
  // and they are given up only once the cipher calls it.
  return Sealed(cipher.EncryptPieces(params.ExactEncodedSize(), [&](const auto& sink) {
    return std::move(params).EncodeInPieces(kPieceBytes, sink);
  }));
}

Result<Json> ResolveAuditRawParams(const secrets::Cipher& cipher,
                                   const model::ConnectorAuditLog& call) {
  if (call.raw_request.value_or("").empty()) return FailClosed(kNotSealed, call.id);
  // Without a digest nothing can be compared, so an absent or empty one counts as drift. This also
  // makes the dereference below valid.
  if (call.params_sha256.value_or("").empty()) return FailClosed(kDrifted, call.id);

  const auto text = cipher.DecryptString(*call.raw_request);
  if (!log::WarnIfFailed(
          text, "connector audit: raw_request 解密失败，批准路径拒执行（检查连接器主密钥）",
          {{"audit_id", call.id}})) {
    return FailClosed(kNotSealed, call.id);
  }
  // The digest covers the text, not the parsed value, so it is checked before parsing and needs no
  // second encoding.
  if (crypto::Sha256Hex(*text) != *call.params_sha256) {
    log::Error("connector audit: raw_request 明文摘要与 params_sha256 不一致，拒执行（内容漂移）",
               {{"audit_id", call.id}});
    return FailClosed(kDrifted, call.id);
  }
  // Decoding as a map refuses other JSON too: `[1]` with a matching digest still ends as
  // params_malformed.
  const auto params = json::Decode<JsonMap>(*text);
  if (!log::ErrorIfFailed(params, "connector audit: raw_request 明文非 JSON 对象，拒执行",
                          {{"audit_id", call.id}})) {
    return FailClosed(kMalformed, call.id);
  }
  return Json(*params);
}

}  // namespace loom::corvane::connector
