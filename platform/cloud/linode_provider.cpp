/*
 * Drives Linode machines through the REST API, with one HTTP request per operation. Calls on an
 * existing machine go through `CallOn`, which turns the stored id into a path, and then through
 * `Call`, which adds the token and turns refusals into errors; creation goes straight to `Call`.
 * Waiting combines the status and address lookups in a closure that `AwaitPublicAddress` repeats.
 */
#include "platform/cloud/linode_provider.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "platform/model/instance.h"

namespace loom::platform::cloud {
namespace {

// The suffix after the machine's id. Termination has none because it is a DELETE of the machine
// itself: for id 123, a reboot is POST /123/reboot and a termination is DELETE /123.
std::string_view ActionPath(Action action) {
  switch (action) {
    case Action::kStart:
      return "/boot";
    case Action::kStop:
      return "/shutdown";
    case Action::kReboot:
      return "/reboot";
    case Action::kTerminate:
      return "";
  }
  // Reaching this is undefined behaviour, so a new `Action` needs its own case above.
  std::unreachable();
}

// Keeps the HTTP status beside the cloud's reasons: status 400 with reasons "a" and "b" becomes
// "[400] a; b".
Error Refusal(const http::ClientResponse& answer) {
  const Json body = Json::ParseOrNull(answer.body);
  std::vector<std::string> reasons;
  for (const Json& error : body["errors"].items()) reasons.push_back(error["reason"].String());
  return Errorf("[{}] {}", answer.status, Join(reasons, "; "));
}

}  // namespace

std::string_view LinodeProvider::ProviderName() const { return model::Provider::kLinode; }

// Values in the request win over the configured defaults. Region, image and password are checked
// before anything is ordered; the request's zone and subnet are not used, and the result's zone
// stays empty.
Result<CreateInstanceResult> LinodeProvider::CreateInstance(
    const Context& ctx, const CreateInstanceRequest& request) const {
  const std::string region = FirstNonEmpty({request.region, config_.default_region});
  if (region.empty()) return Errorf("region 不能为空");
  const std::string image = FirstNonEmpty({request.image_id, config_.default_image});
  if (image.empty()) return Errorf("image 不能为空");
  if (request.password.empty()) return Errorf("root 密码不能为空");

  const Json order{{"region", region},      {"type", request.spec},          {"image", image},
                   {"label", request.name}, {"root_pass", request.password}, {"booted", true}};
  const Json created = TRY(Call(ctx, "POST", "", order.Encode()), "linode CreateInstance");
  // The API gives the id as a number. It is kept as decimal text, which `CallOn` parses back.
  return CreateInstanceResult{.machine = {std::to_string(created["id"].Int()), region},
                              .spec = request.spec};
}

Result<Addresses> LinodeProvider::WaitForInstanceReady(const Context& ctx, const Machine& machine,
                                                       Duration limit) const {
  // Empty addresses mean "not yet" to the polling loop. The address list is requested only once
  // the machine runs, and `inner_ip` is never filled.
  const auto look = [&]() -> Result<Addresses> {
    if (TRY(GetInstanceStatus(ctx, machine)) != "running") return Addresses();
    const Json ips = TRY(CallOn(ctx, machine, "GET", "/ips"));
    return Addresses{.ip = ips["ipv4"]["public"][size_t{0}]["address"].String()};
  };
  return AwaitPublicAddress(ctx, clock_, limit, look, Errorf("等待 Linode 实例就绪超时"));
}

Result<std::string> LinodeProvider::GetInstanceStatus(const Context& ctx,
                                                      const Machine& machine) const {
  return TRY(CallOn(ctx, machine, "GET"))["status"].String();
}

Result<void> LinodeProvider::Perform(const Context& ctx, Action action,
                                     const Machine& machine) const {
  TRY(CallOn(ctx, machine, action == Action::kTerminate ? "DELETE" : "POST", ActionPath(action)));
  return {};
}

Result<Json> LinodeProvider::CallOn(const Context& ctx, const Machine& machine, std::string method,
                                    std::string_view path) const {
  const auto id = ParseInt(machine.cloud_id);
  // An id that is no integer fails here, before a request is sent.
  if (!id) return Errorf("invalid instance ID: {}", Quote(machine.cloud_id));
  // A POST carries an empty JSON object, other methods no body. This must be settled before
  // `method` is moved away below.
  std::string body = method == "POST" ? "{}" : "";
  return Call(ctx, std::move(method), fmt::format("/{}{}", *id, path), std::move(body));
}

Result<Json> LinodeProvider::Call(const Context& ctx, std::string method, std::string_view path,
                                  std::string body) const {
  auto request =
      http::JsonRequest(std::move(method), instances_url_ + std::string(path), std::move(body))
          .With("Authorization", "Bearer " + config_.api_token);
  const auto answer = TRY(client_.Do(ctx, std::move(request)));
  // An answer with a failure status never reaches the parser below, so callers see either parsed
  // JSON or an error.
  if (!answer.ok()) return Refusal(answer);
  return Json::Parse(answer.body);
}

}  // namespace loom::platform::cloud
