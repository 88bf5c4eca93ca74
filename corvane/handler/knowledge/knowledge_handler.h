#pragma once

#include "corvane/handler/handler.h"
#include "corvane/service/knowledge/pipeline.h"
#include "corvane/service/knowledge/search.h"

namespace loom::corvane::handler {

// /api/v1/kb: knowledge bases, their documents and the search over them.
class KnowledgeHandler {
 public:
  KnowledgeHandler(const knowledge::KnowledgePipeline& pipeline,
                   const knowledge::KnowledgeSearch& search)
      : pipeline_(pipeline), store_(pipeline.store()), search_(search) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> CreateKnowledgeBase(Request& request);
  Result<Reply> ListKnowledgeBases(Request& request);
  Result<Reply> GetKnowledgeBase(Request& request);
  Result<Reply> DeleteKnowledgeBase(Request& request);
  Result<Reply> UploadDocument(Request& request);
  Result<Reply> ListDocuments(Request& request);
  Result<Reply> GetDocument(Request& request);
  Result<Reply> DeleteDocument(Request& request);
  Result<Reply> ProcessDocument(Request& request);
  Result<Reply> Search(Request& request);

  // Whether the base exists; code 3000 when it lies outside the request's scope.
  Result<bool> HasBase(const Request& request, std::string_view kb_id) const;
  // The document that the path names, provided that its base is within the scope.
  Result<model::KnowledgeDocument> NamedDocument(const Request& request) const;
  Result<std::string> StoreUpload(const Context& ctx, const model::KnowledgeBase& base,
                                  const http::UploadedFile& file) const;

  const knowledge::KnowledgePipeline& pipeline_;
  const repository::KnowledgeRepository& store_;
  const knowledge::KnowledgeSearch& search_;
};

}  // namespace loom::corvane::handler
