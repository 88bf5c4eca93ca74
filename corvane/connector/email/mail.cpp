/*
 * Turns a Mail into the text of a message: headers, a blank line and a Base64 body. BuildMime
 * first has RequireSingleLines check the values that it writes out unencoded, and only then joins
 * the lines with CRLF. Recipients supplies the addresses both for that check and for the SMTP
 * envelope.
 */
#include "corvane/connector/email/mail.h"

#include <array>

#include "base/core/text.h"
#include "base/crypto/encoding.h"

namespace loom::corvane::connector {
namespace {

constexpr size_t kBase64LineLength = 76;

// "Sat, 26 Dec 2026 09:30:00 +0800", in local time.
std::string FormatMailDate(Time time) {
  // Indexed by Weekday(), so the order must start with Sunday at 0.
  constexpr std::array kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  constexpr std::array kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Mail headers take the offset without a colon or letter: "+08:00" becomes "+0800", and "Z"
  // becomes "+0000".
  const std::string offset = time.Format("%z");
  return fmt::format("{}, {} {} {} {}", kDays.at(time.Weekday()), time.Format("%d"),
                     kMonths.at(time.Civil().month - 1), time.Format("%Y %H:%M:%S"),
                     offset == "Z" ? "+0000" : ReplaceAll(offset, ":", ""));
}

// Subject and body are left out because BuildMime writes them only as Base64, which has no line
// breaks of its own.
Result<void> RequireSingleLines(const Mail& mail) {
  std::vector<std::string> fields = mail.Recipients();
  fields.insert(fields.end(), {mail.from_name, mail.from_address});
  for (const std::string& field : fields) {
    if (ContainsAny(field, {"\r", "\n"})) {
      return Errorf("address or sender name {} must not contain CR or LF", Quote(field));
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> Mail::Recipients() const {
  std::vector<std::string> all = to;
  all.insert(all.end(), cc.begin(), cc.end());
  return all;
}

Result<std::string> BuildMime(const Mail& mail, Time now) {
  TRY(RequireSingleLines(mail));
  std::vector<std::string> lines = {fmt::format("From: {} <{}>", mail.from_name, mail.from_address),
                                    "To: " + Join(mail.to, ", ")};
  if (!mail.cc.empty()) lines.push_back("Cc: " + Join(mail.cc, ", "));
  // The empty last element becomes the blank line that ends the headers once the lines are joined.
  lines.insert(
      lines.end(),
      {fmt::format("Subject: =?UTF-8?B?{}?=", crypto::Base64Encode(mail.subject)),
       "MIME-Version: 1.0",
       fmt::format("Content-Type: text/{}; charset=UTF-8", mail.is_html ? "html" : "plain"),
       "Content-Transfer-Encoding: base64", "Date: " + FormatMailDate(now), ""});

  const std::string encoded = crypto::Base64Encode(mail.body);
  // A body of 60 bytes encodes to 80 characters, giving lines of 76 and 4. An empty body adds no
  // line.
  for (size_t start = 0; start < encoded.size(); start += kBase64LineLength) {
    lines.push_back(encoded.substr(start, kBase64LineLength));
  }
  return Join(lines, "\r\n");
}

}  // namespace loom::corvane::connector
