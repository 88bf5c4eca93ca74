/*
 * Builds a project's JSON request and signs it.
 */
#include "corvane/service/platformlink/signed_report.h"

#include "base/http/wire/url.h"
#include "protocol/signature.h"

namespace loom::corvane::platformlink {

Result<http::ClientRequest> SignedReport(const std::string& url, std::string_view project_id,
                                         std::string_view secret, const Json& body, Time now) {
  // Parsed only to reject a bad address early.
  TRY(http::Url::Parse(url));
  auto request = http::PostJson(url, body.Encode()).With(protocol::kHeaderProjectID, project_id);
  // Signs the encoded bytes, so the body must not change afterwards. The time is in seconds.
  protocol::SignV1(request.headers, secret, now.Unix(), request.body);
  return request;
}

}  // namespace loom::corvane::platformlink
