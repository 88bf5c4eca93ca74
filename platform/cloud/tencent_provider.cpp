/*
 * Drives Tencent Cloud machines through its signed JSON API, where operations are POSTs to one URL
 * and a header names the action. `Call` is the single way out: it stamps and signs the request,
 * sends it, and unwraps the answer or turns it into an error. Status and waiting both read a
 * machine through `Describe`, while creation builds a larger parameter object first. Signature and
 * headers depend on one another, so the order of steps in `Call` matters.
 */
#include "platform/cloud/tencent_provider.h"

#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "platform/model/instance.h"

namespace loom::platform::cloud {
namespace {

constexpr auto kApiVersion = "2017-03-12";
constexpr auto kService = "cvm";
constexpr auto kAlgorithm = "TC3-HMAC-SHA256";
// Must name the same headers, in the same order, as the canonical request in `Authorization`
// spells out.
constexpr auto kSignedHeaders = "content-type;host";
constexpr int kBandwidthMbps = 100;

// Computes the TC3 signature in three steps: hash a canonical form of the request, derive a key
// from the secret, then sign the hash with it. `request` must already have its final body and
// content type, because both enter the signature.
std::string Authorization(const config::TencentCloudConfig& account,
                          const http::ClientRequest& request, std::string_view host, Time now) {
  // The parts are method, path, an empty query string, the signed headers, their names and the
  // body's hash. The server rebuilds this text from what it receives, so a changed line break is
  // enough to invalidate the signature.
  const std::string canonical = fmt::format("POST\n/\n\ncontent-type:{}\nhost:{}\n\n{}\n{}",
                                            request.headers.Get("Content-Type"), host,
                                            kSignedHeaders, crypto::Sha256Hex(request.body));
  // UTC, to agree with the Unix time that is signed below. At 01:00 in a zone eight hours ahead,
  // the local date would already be a day too late.
  const std::string date = now.Format(kDatePattern, Zone::Utc());
  const std::string scope = fmt::format("{}/{}/tc3_request", date, kService);

  std::string key = "TC3" + account.secret_key;
  // Chains three HMACs over the date, the service and "tc3_request", each result being the key of
  // the next. The intermediate keys stay raw bytes; only the final signature is in hex.
  for (const std::string& part : Split(scope, "/")) key = crypto::HmacSha256(key, part);
  const std::string signature = crypto::HmacSha256Hex(
      key,
      fmt::format("{}\n{}\n{}\n{}", kAlgorithm, now.Unix(), scope, crypto::Sha256Hex(canonical)));
  return fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm,
                     account.secret_id, scope, kSignedHeaders, signature);
}

std::string_view ActionName(Action action) {
  switch (action) {
    case Action::kStart:
      return "StartInstances";
    case Action::kStop:
      return "StopInstances";
    case Action::kReboot:
      return "RebootInstances";
    case Action::kTerminate:
      return "TerminateInstances";
  }
  // Undefined behaviour if reached, so a new `Action` needs a name above.
  std::unreachable();
}

// Even a single machine has to be named in an array, for queries and actions alike.
Json Naming(const Machine& machine) { return {{"InstanceIds", Json::Array({machine.cloud_id})}}; }

std::string FirstOf(const Json& list) { return list[size_t{0}].String(); }

}  // namespace

std::string_view TencentCloudProvider::ProviderName() const {
  return model::Provider::kTencentCloud;
}

// Insists on a zone and an image. Unlike Linode, it accepts an empty password, and an empty region
// falls back to the default in `Call`.
Result<CreateInstanceResult> TencentCloudProvider::CreateInstance(
    const Context& ctx, const CreateInstanceRequest& request) const {
  const std::string region = FirstNonEmpty({request.region, config_.default_region});
  const std::string zone = FirstNonEmpty({request.zone, config_.default_zone});
  if (zone.empty()) return Errorf("zone（可用区）不能为空");
  const std::string image = FirstNonEmpty({request.image_id, config_.default_image_id});
  if (image.empty()) return Errorf("image_id 不能为空");

  const Json created =
      TRY(Call(ctx, "RunInstances", region, RunParameters(request, zone, image)), "RunInstances");
  const std::string id = FirstOf(created["InstanceIdSet"]);
  // Without an id, the machine could be neither queried nor terminated later, so this counts as a
  // failure.
  if (id.empty()) return Errorf("RunInstances 未返回实例 ID");
  // Reports the region and zone after defaults were applied, not those of the request.
  return CreateInstanceResult{{id, region}, zone, request.spec};
}

Json TencentCloudProvider::RunParameters(const CreateInstanceRequest& request,
                                         std::string_view zone, std::string_view image) const {
  Json parameters{{"InstanceType", request.spec},
                  {"ImageId", image},
                  {"InstanceChargeType", "POSTPAID_BY_HOUR"},
                  {"Placement", {{"Zone", zone}}},
                  {"InternetAccessible",
                   {{"InternetChargeType", "TRAFFIC_POSTPAID_BY_HOUR"},
                    {"PublicIpAssigned", true},
                    {"InternetMaxBandwidthOut", kBandwidthMbps}}},
                  {"InstanceName", request.name},
                  {"InstanceCount", 1}};
  // A subnet is sent only along with a VPC, and the VPC comes from the configuration alone.
  // Without a default VPC, the request's `subnet_id` is therefore left out.
  if (!config_.default_vpc_id.empty()) {
    parameters.Set("VirtualPrivateCloud",
                   {{"VpcId", config_.default_vpc_id},
                    {"SubnetId", FirstNonEmpty({request.subnet_id, config_.default_subnet_id})}});
  }
  if (!config_.default_security_group_ids.empty())
    parameters.Set("SecurityGroupIds", config_.default_security_group_ids);
  // With no password, the whole group is omitted instead of sending an empty one.
  if (!request.password.empty()) parameters.Set("LoginSettings", {{"Password", request.password}});
  return parameters;
}

Result<Addresses> TencentCloudProvider::WaitForInstanceReady(const Context& ctx,
                                                             const Machine& machine,
                                                             Duration limit) const {
  // A machine may run before it has a public address. `FirstOf` is then meant to give an empty
  // text, which keeps the loop going just as another state does.
  const auto look = [&]() -> Result<Addresses> {
    const Json found = TRY(Describe(ctx, machine));
    if (found["InstanceState"].String() != "RUNNING") return Addresses();
    return Addresses{FirstOf(found["PublicIpAddresses"]), FirstOf(found["PrivateIpAddresses"])};
  };
  return AwaitPublicAddress(ctx, clock_, limit, look, Errorf("等待公网 IP 超时"));
}

Result<std::string> TencentCloudProvider::GetInstanceStatus(const Context& ctx,
                                                            const Machine& machine) const {
  return TRY(Describe(ctx, machine))["InstanceState"].String();
}

Result<void> TencentCloudProvider::Perform(const Context& ctx, Action action,
                                           const Machine& machine) const {
  Json parameters = Naming(machine);
  // Asks that a stopped machine's compute not be billed. The other actions send nothing but the
  // id.
  if (action == Action::kStop) parameters.Set("StoppedMode", "STOP_CHARGING");
  TRY(Call(ctx, ActionName(action), machine.region, parameters));
  return {};
}

Result<Json> TencentCloudProvider::Describe(const Context& ctx, const Machine& machine) const {
  const Json answer = TRY(Call(ctx, "DescribeInstances", machine.region, Naming(machine)));
  const auto found = answer["InstanceSet"].items();
  // An unknown machine is answered with an empty set, not an error. `WaitForInstanceReady` passes
  // over this failure and looks again, while `GetInstanceStatus` returns it.
  if (found.empty()) return Errorf("instance not found: {}", machine.cloud_id);
  return found.front();
}

Result<Json> TencentCloudProvider::Call(const Context& ctx, std::string_view action,
                                        std::string_view region, const Json& parameters) const {
  // Read once, because the timestamp header and the signature must carry the same second.
  const Time now = clock_.Now();
  auto request = http::PostJson(api_url_ + "/", parameters.Encode())
                     .With("X-TC-Action", action)
                     .With("X-TC-Version", kApiVersion)
                     .With("X-TC-Region", FirstNonEmpty({region, config_.default_region}))
                     .With("X-TC-Language", "zh-CN")
                     .With("X-TC-Timestamp", std::to_string(now.Unix()));
  // Taken from the URL that the request goes to, since the signed host must equal the one sent.
  const std::string host = TRY(http::Url::Parse(api_url_)).HostPort();
  request.headers.Set("Authorization", Authorization(config_, request, host, now));

  // Once sent, a call runs to its answer or to the client's time limit, whoever asked for it: a
  // creation abandoned half-way would leave a machine that nobody records.
  const auto answer = TRY(client_.Do(ctx.Detached(), std::move(request)));
  const Json response = Json::ParseOrNull(answer.body)["Response"];
  // Looked at before the HTTP status, because the API reports refusals inside the body, even with
  // status 200. The code and message thus survive whatever the status.
  if (const Json* refusal = response.Find("Error")) {
    return Errorf("Code={}, Message={}, RequestId={}", (*refusal)["Code"].String(),
                  (*refusal)["Message"].String(), response["RequestId"].String());
  }
  // Catches what carries no error of the API's own, such as a gateway's page that is not JSON.
  if (!answer.ok() || !response.IsObject())
    return Errorf("unexpected answer with HTTP status {}", answer.status);
  return response;
}

}  // namespace loom::platform::cloud
