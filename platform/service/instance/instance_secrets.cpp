/*
 * Reads, replaces and resends the secret of an instance, which is stored encrypted. Replacing
 * writes the row first, then pushes the grant and the owner, and last notes in the project's log
 * whether somebody still has to update the engine by hand. A failed push therefore changes the
 * advice in the log, not the result that the caller gets.
 */
#include "platform/service/instance/instance_secrets.h"

#include "base/core/utf8.h"
#include "platform/errors/errors.h"
#include "platform/service/instance/provision_claim.h"

namespace loom::platform::service {

std::string MaskSecret(std::string_view secret) {
  constexpr size_t kShownChars = 4;
  // "abcdef" becomes "****cdef", but "abcd" becomes just "****", since its tail would be the whole
  // secret. Characters are counted rather than bytes, so that a multi-byte one is not cut in half.
  return "****" + (CountChars(secret) > kShownChars ? TailChars(secret, kShownChars) : "");
}

Result<std::string> InstanceSecrets::GetInstanceSecret(const model::Instance& instance) const {
  if (instance.hmac_secret_enc.empty()) return AppError(kErrNotFound, "HMAC 密钥未配置");
  return encryptor_.DecryptSecret(instance.hmac_secret_enc);
}

Result<std::string> InstanceSecrets::SetInstanceSecret(const Context& ctx, model::Instance instance,
                                                       uint64_t user_id, std::string secret) const {
  // What is stored is the secret encrypted, which must fit its column: a longer secret is refused
  // as the caller named it, before it is encrypted.
  const auto& column = *model::Instance::Table().Find("hmac_secret_enc");
  const size_t most = secrets::Encryptor::MaxPlaintextBytes(column.max_length);
  if (secret.size() > most)
    return AppErrorf(kErrValidation, "「hmac_secret」长度不能超过 {} 个字节", most);
  // An empty secret passes the length check above and asks for a generated one.
  if (secret.empty()) secret = GenerateHMACSecret();
  instance.hmac_secret_enc = TRY_DB(encryptor_.Encrypt(secret));
  TRY_DB(projects_.UpdateInstance(ctx, instance, {"hmac_secret_enc"}));

  // The push is given the project's id and not the new secret, so the row has to be written before
  // it.
  const auto granted =
      grants_.PushGrantLogged(instance.project_id, user_id, Trigger::kSetInstanceSecret);
  settings_.PushOwner(instance.project_id, Trigger::kSetInstanceSecret);
  NoteRotation(instance.project_id, !granted);
  return secret;
}

Result<void> InstanceSecrets::GrantPush(uint64_t project_id, uint64_t user_id) const {
  if (grants_.enabled()) return grants_.PushGrantLogged(project_id, user_id, Trigger::kManual);
  return AppError(
      kErrValidation,
      "grant push 未启用：需部署者在平台配置 corvane_forward.grant_push（enabled/host_url/host_admin_secret）后重启");
}

void InstanceSecrets::NoteRotation(uint64_t project_id, bool push_failed) const {
  // Success needs grant pushing to be enabled and this push to have worked. Otherwise the note is
  // a warning that tells the user to change the engine's configuration and restart it, with an
  // addition if the push failed.
  if (grants_.enabled() && !push_failed) {
    trail_.Note(project_id, Step::kSecretRotated, StepStatus::kSuccess,
                "实例 HMAC 密钥已重设并推送宿主执行面（grant push），旧密钥即刻失效。");
    return;
  }
  std::string advice =
      "实例 HMAC 密钥已重设：旧密钥立即失效。请同步更新项目服务器 config.yaml 的 platform.hmac_secret（或重新执行部署脚本）并重启，否则运行中的项目会因验签失败失联。";
  if (push_failed) advice += "（grant push 失败：已推送宿主执行面未成功，详见 grant_push 日志）";
  trail_.Note(project_id, Step::kSecretRotated, StepStatus::kWarning, advice);
}

}  // namespace loom::platform::service
