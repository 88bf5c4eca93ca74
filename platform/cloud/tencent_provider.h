/*
 * Declares the Tencent Cloud implementation of `CloudProvider`. Public methods turn their
 * arguments into JSON parameters and hand them to `Call`, directly or through `Describe`. The
 * members are set at construction and the methods are const, so calls share the account, URL,
 * clock and client but no results.
 */
#pragma once

#include "base/http/client/client.h"
#include "base/json/json.h"
#include "platform/cloud/provider.h"
#include "platform/config/config.h"

namespace loom::platform::cloud {

// Tencent Cloud's virtual machines (CVM), paid by the hour.
class TencentCloudProvider final : public CloudProvider {
 public:
  // `api_url` is given without a trailing slash, because `Call` appends one. `clock` is held by
  // reference and must outlive the provider.
  TencentCloudProvider(config::TencentCloudConfig config, std::string api_url, Clock& clock)
      : config_(std::move(config)), api_url_(std::move(api_url)), clock_(clock) {}

  std::string_view ProviderName() const override;
  Result<CreateInstanceResult> CreateInstance(const Context& ctx,
                                              const CreateInstanceRequest& request) const override;
  Result<Addresses> WaitForInstanceReady(const Context& ctx, const Machine& machine,
                                         Duration limit) const override;
  Result<std::string> GetInstanceStatus(const Context& ctx, const Machine& machine) const override;
  Result<void> Perform(const Context& ctx, Action action, const Machine& machine) const override;

 private:
  // Expects `zone` and `image` with defaults already applied; the VPC, subnet and security groups
  // are resolved inside.
  Json RunParameters(const CreateInstanceRequest& request, std::string_view zone,
                     std::string_view image) const;
  // Gives the machine's entry from the answer, and fails if there is none.
  Result<Json> Describe(const Context& ctx, const Machine& machine) const;
  // Gives the answer's "Response".
  Result<Json> Call(const Context& ctx, std::string_view action, std::string_view region,
                    const Json& parameters) const;

  const config::TencentCloudConfig config_;
  const std::string api_url_;
  // Serves both the polling and the signing of requests, so a clock that is far off gets calls
  // refused.
  Clock& clock_;
  const http::Client client_{{.timeout = kCallTimeout}};
};

}  // namespace loom::platform::cloud
