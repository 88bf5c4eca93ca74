#pragma once

#include "corvane/handler/handler.h"
#include "corvane/model/knowledge.h"

namespace loom::corvane::handler {

// Whether the base is one of the request's project, or a company-wide one of its verified company.
bool IsWithinScope(const Request& request, const model::KnowledgeBase& base);

// The company to label a record of the verified project with: the one that its grant names, else
// the verified one where the request has one, else the client's word. The label grants nothing, so
// it must never be used for a record without a project, nor to find records.
std::string CompanyOr(const Request& request, std::string_view claimed);

// Code 3000 unless the base is within the scope and is the one that the form describes.
Result<void> AuthorizeUpload(const Request& request, const http::Form& form,
                             const model::KnowledgeBase& base);

}  // namespace loom::corvane::handler
