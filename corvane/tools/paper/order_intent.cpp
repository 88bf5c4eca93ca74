/*
 * Turns a model's loosely typed JSON into a checked OrderIntent or an error. OrderIntent::Read
 * first turns away arguments that the server sets itself, then normalises the texts and numbers,
 * checks them, and reads evidence and lifetime last. Nothing is fetched or stored here, so the
 * first failed check simply ends the reading.
 */
#include "corvane/tools/paper/order_intent.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/ledger/paper/orders.h"
#include "corvane/tools/arguments/arguments.h"
#include "corvane/tools/paper/paper_call.h"

namespace loom::corvane::tools {
namespace {

constexpr size_t kMaxEvidenceUrls = 5;
constexpr size_t kMaxEvidenceUrlBytes = 500;

// Models fill keys that they do not mean with such values.
bool IsZeroish(const Json& value) {
  // A text passes as unset only when blank: a price of "0" as text is refused as supplied, while
  // the number 0 is ignored.
  if (value.IsString()) return IsBlank(value.String());
  return value.IsNull() || value == Json(false) || value == Json(0);
}

Result<void> RefuseOwnedArgs(const Json& arguments) {
  for (const auto* key :
       {"order_uid", "price", "prob", "audit_id", "review_node_id", "created_by", "status"}) {
    if (IsZeroish(arguments[key])) continue;
    return Errorf(
        "参数 {} 由服务端生成/校验，不接受调用方自带（order_uid 是幂等键、price 只能来自连接器、audit_id/review_node_id 是审批凭据）",
        key);
  }
  return {};
}

Result<std::vector<std::string>> ReadEvidence(const Json& value) {
  const auto entries = PaperStringList(value);
  // Counted before blank entries are dropped, so those use up the limit too.
  if (entries.size() > kMaxEvidenceUrls) {
    return Errorf("evidence_urls 最多 {} 条，当前 {}", kMaxEvidenceUrls, entries.size());
  }
  std::vector<std::string> urls;
  for (const std::string& entry : entries) {
    std::string url = Trim(entry);
    if (url.empty()) continue;
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
      return Errorf("evidence_urls 只接受 http/https 绝对 URL，当前 {}", Quote(CutChars(url, 60)));
    }
    if (url.size() > kMaxEvidenceUrlBytes) {
      return Errorf("单条证据 URL 长度 {} 超上限 {}", url.size(), kMaxEvidenceUrlBytes);
    }
    urls.push_back(std::move(url));
  }
  return urls;
}

}  // namespace

Result<OrderIntent> OrderIntent::Read(const Json& arguments) {
  TRY(RefuseOwnedArgs(arguments));
  // Numbers that cannot be read become 0. For the amount that leads to the refusal below; for the
  // confidence 0 is a valid value, and 1.7 is cut to 1.
  OrderIntent intent{
      .side = ToLower(Trim(GetArgString(arguments, "side"))),
      .condition_id = Trim(GetArgString(arguments, "condition_id")),
      .token_id = Trim(GetArgString(arguments, "token_id")),
      .category = GetArgString(arguments, "category"),
      .outcome = GetArgString(arguments, "outcome"),
      .notional_usd = arguments["notional_usd"].LenientDouble().value_or(0),
      .confidence = std::clamp(arguments["confidence"].LenientDouble().value_or(0), 0.0, 1.0)};
  if (!IsOneOf(intent.side, {paper::Side::kBuy, paper::Side::kSell})) {
    return Errorf("side 只允许 buy/sell，当前 {}", Quote(intent.side));
  }
  if (intent.condition_id.empty() || intent.token_id.empty()) {
    return Error("condition_id 与 token_id 必填（成交与结算都对这两枚键对齐）");
  }
  if (intent.notional_usd <= 0) {
    return Errorf("notional_usd 必须是 > 0 的数字，当前 {}", ArgText(arguments["notional_usd"]));
  }
  intent.evidence_urls = TRY(ReadEvidence(arguments["evidence_urls"]));
  const int64_t minutes = arguments["expires_in_minutes"].LenientInt().value_or(0);
  // Zero, negative and unreadable minutes take the default before the clamp: -3 gives 240 rather
  // than 5, while 2 gives 5 and 5000 gives 2016.
  intent.lifetime = 1min * std::clamp(minutes > 0 ? minutes : kDefaultLifetimeMinutes,
                                      kMinLifetimeMinutes, kMaxLifetimeMinutes);
  return intent;
}

}  // namespace loom::corvane::tools
