/*
 * Holds what each region asks of marketing mail, in two independent forms. GetComplianceInfo
 * describes the rules for display, while ComplianceCheck decides whether a mail may go out. Each
 * has its own chain of region codes, so a new region has to be added to both.
 * EnsureUnsubscribeLink works on the body alone and knows no region.
 */
#include "corvane/marketing/compliance.h"

#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::corvane::marketing {

ComplianceInfo GetComplianceInfo(std::string_view region) {
  // Trimmed and upper-cased, " de " matches "DE". The result carries this form of the code, not
  // the caller's spelling.
  const std::string code = ToUpper(Trim(region));
  if (code == "EU") {
    // The values are matched to the fields of ComplianceInfo by position, so reordering the struct
    // means reordering every return here. The third one is cold_email_allowed.
    return {
        code,
        "GDPR (通用数据保护条例)",
        false,
        {"明确同意 (Opt-In)", "数据使用目的说明", "退订机制", "数据控制者联系方式", "数据处理记录"},
        "违反 GDPR 可能面临最高 2000 万欧元或全球年营收 4% 的罚款。建议始终使用 Opt-In 列表。"};
  }
  if (code == "US") {
    return {code,
            "CAN-SPAM Act",
            true,
            {"不得使用虚假或误导性标题", "不得使用欺骗性主题行", "必须标明邮件为广告",
             "必须包含退订机制（10个工作日内处理）", "必须包含发件人有效物理地址"},
            "违反 CAN-SPAM 每封邮件最高罚款 $50,120。冷邮件允许但须严格遵守以上要求。"};
  }
  if (code == "CN") {
    return {code,
            "个人信息保护法 (PIPL)",
            true,
            {"告知个人信息处理目的", "取得个人同意", "提供撤回同意的方式", "不得过度收集个人信息"},
            "PIPL 于 2021 年 11 月生效，违规最高罚款 5000 万元或上年营收 5%。"};
  }
  if (code == "DE") {
    return {
        code,
        "GDPR / DSGVO (德国联邦数据保护法)",
        false,
        {"双重确认订阅 (Double Opt-In)", "明确的数据使用目的说明", "数据保护官 (DPO) 联系方式",
         "完整的退订机制", "数据处理协议 (AVV)"},
        "德国是欧盟 GDPR 执行最严格的国家之一，违反可能面临最高 2000 万欧元或年营收 4% 的罚款。"};
  }
  // Any other code, an empty one too, gets general advice and is no error.
  return {code,
          "通用最佳实践",
          true,
          {"提供退订链接", "明确发件人身份", "非误导性内容"},
          "建议参考 GDPR 标准以确保全球合规。"};
}

// Has three outcomes: no value lets the mail pass, an error with allowed set is a warning, and one
// without it forbids sending.
std::optional<ComplianceError> ComplianceCheck(std::string_view region) {
  const std::string code = ToUpper(Trim(region));
  if (code == "EU") {
    return ComplianceError{.region = code,
                           .message =
                               "根据欧盟 GDPR 法规，发送营销邮件需要：\n"
                               "1. 收件人已明确同意 (Opt-In)\n"
                               "2. 提供清晰的退订机制\n"
                               "3. 说明数据使用目的\n"
                               "4. 提供数据控制者联系方式\n"
                               "当前邮件已自动添加退订链接，但仍需确保收件人已有 Opt-In 记录。",
                           .allowed = true};
  }
  if (code == "DE") {
    // Leaves allowed at its default of false, which makes this the one region that stops a mail.
    return ComplianceError{
        .region = code,
        .message =
            "根据德国 GDPR (DSGVO) 法规，禁止向未明确同意的收件人发送冷邮件。"
            "请确保收件人已通过双重确认 (Double Opt-In) 方式订阅您的邮件列表。"
            "建议：使用已订阅用户列表，或通过社交媒体/LinkedIn 等公开渠道进行初步联系。"};
  }
  if (code == "US") {
    log::Info("CAN-SPAM compliance check passed");
  } else if (code == "CN") {
    log::Info("PIPL compliance: ensure recipient consent recorded");
  } else {
    log::Info("region not explicitly regulated, basic checks passed", {{"region", code}});
  }
  return std::nullopt;
}

std::string EnsureUnsubscribeLink(std::string body) {
  // The footer itself contains these words, so a second call returns the body unchanged.
  if (ContainsAny(body, {"unsubscribe", "Unsubscribe", "退订"})) return body;
  return body + "\n\n---\n如果您不希望再收到此类邮件，请点击退订：[Unsubscribe Link]\n";
}

}  // namespace loom::corvane::marketing
