/*
 * Declares the Linode implementation of `CloudProvider`. The public methods are const and work
 * from configuration, URL and client fixed at construction, so no state passes from one call to
 * the next. `CallOn` builds on `Call`, and both return parsed JSON or an error.
 */
#pragma once

#include "base/http/client/client.h"
#include "base/json/json.h"
#include "platform/cloud/provider.h"
#include "platform/config/config.h"

namespace loom::platform::cloud {

// Linode's virtual machines, whose cloud ids are decimal numbers.
class LinodeProvider final : public CloudProvider {
 public:
  // `api_url` must come without a trailing slash, since the path is appended as it stands. `clock`
  // is kept by reference and must outlive the provider.
  LinodeProvider(config::LinodeConfig config, const std::string& api_url, Clock& clock)
      : config_(std::move(config)), instances_url_(api_url + "/linode/instances"), clock_(clock) {}

  std::string_view ProviderName() const override;
  Result<CreateInstanceResult> CreateInstance(const Context& ctx,
                                              const CreateInstanceRequest& request) const override;
  Result<Addresses> WaitForInstanceReady(const Context& ctx, const Machine& machine,
                                         Duration limit) const override;
  Result<std::string> GetInstanceStatus(const Context& ctx, const Machine& machine) const override;
  Result<void> Perform(const Context& ctx, Action action, const Machine& machine) const override;

 private:
  // `path` lies below the machine's resource, and below that of all instances for `Call`.
  Result<Json> CallOn(const Context& ctx, const Machine& machine, std::string method,
                      std::string_view path = {}) const;
  // An empty `path` addresses the collection itself, which is how a machine is created.
  Result<Json> Call(const Context& ctx, std::string method, std::string_view path,
                    std::string body) const;

  const config::LinodeConfig config_;
  const std::string instances_url_;
  // Times the polling in `WaitForInstanceReady`.
  Clock& clock_;
  // Its timeout bounds a single request, whereas the `limit` of `WaitForInstanceReady` spans many.
  const http::Client client_{{.timeout = kCallTimeout}};
};

}  // namespace loom::platform::cloud
