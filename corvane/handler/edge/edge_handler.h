#pragma once

#include <vector>

#include "corvane/edge/hub.h"
#include "corvane/edge/upload_directory.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// Shows the platform the state of the edge link and the files in the upload directory.
class EdgeHandler {
 public:
  EdgeHandler(const edge::Hub& hub, const edge::UploadDirectory& directory, bool multi_project)
      : hub_(hub), directory_(directory), multi_project_(multi_project) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Status(Request& request);
  Result<Reply> ListUploads(Request& request);
  std::vector<os::FileInfo> VisibleFiles() const;

  const edge::Hub& hub_;
  const edge::UploadDirectory& directory_;
  const bool multi_project_;
};

}  // namespace loom::corvane::handler
