#include "corvane/handler/edge/edge_handler.h"

#include <algorithm>

namespace loom::corvane::handler {
namespace {

constexpr std::string_view kUploaded = "uploaded";
constexpr int64_t kDefaultPerPage = 20;
constexpr int64_t kMaxPerPage = 100;

Json DescribeUpload(const os::FileInfo& file) {
  return {{"file_id", file.name},
          {"file_name", file.name},
          {"file_hash", ""},
          {"file_path", file.path},
          {"size", file.size},
          {"status", kUploaded},
          {"uploaded_at", file.modified.Rfc3339()}};
}

}  // namespace

void EdgeHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/edge", this);
  routes.Get("/status", &EdgeHandler::Status);
  routes.Get("/uploads", &EdgeHandler::ListUploads);
}

Result<Reply> EdgeHandler::Status(Request&) {
  const std::vector<std::string> online = hub_.OnlineClientIDs();
  return Ok({{"last_seen", nullptr},
             {"connected", !online.empty()},
             {"ws_endpoint", protocol::kEdgeSocketPath},
             {"online_clients", online},
             {"version", ""},
             {"uploads_count", VisibleFiles().size()}});
}

Result<Reply> EdgeHandler::ListUploads(Request& request) {
  const int64_t page = request.PositiveQuery("page", 1);
  int64_t per_page = request.PositiveQuery("per_page", kDefaultPerPage);
  if (per_page > kMaxPerPage) per_page = kDefaultPerPage;

  std::vector<os::FileInfo> files;
  if (request.QueryOr("status", kUploaded) == kUploaded) files = VisibleFiles();
  const int64_t total = std::ssize(files);
  const int64_t first = std::min(page - 1, total) * per_page;

  Json list = Json::Array();
  for (int64_t i = first; i < std::min(first + per_page, total); ++i) {
    list.Push(DescribeUpload(files[i]));
  }
  return Page(list, total, page, per_page);
}

// On a host no node can upload, and the directory holds every hosted project's knowledge files.
std::vector<os::FileInfo> EdgeHandler::VisibleFiles() const {
  return multi_project_ ? std::vector<os::FileInfo>() : directory_.List();
}

}  // namespace loom::corvane::handler
