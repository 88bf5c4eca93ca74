/*
 * Declares the handler that connects the company and department routes to two services. Its
 * methods are const and it holds nothing but references to those services, so handling a request
 * changes no member of it.
 */
#pragma once

#include "platform/handler/handler.h"
#include "platform/service/company/company_service.h"
#include "platform/service/company/department_service.h"

namespace loom::platform::handler {

// Companies and their departments, under /companies.
class CompanyHandler {
 public:
  // Both services are kept by reference and must outlive the handler.
  CompanyHandler(const service::CompanyService& companies,
                 const service::DepartmentService& departments)
      : companies_(companies), departments_(departments) {}

  // The request methods are private, so outside callers reach them through the routes registered
  // here.
  void BindRoutes(const RouteGroups& groups) const;

 private:
  Result<Reply> CreateCompany(Request& request) const;
  Result<Reply> ListCompanies(Request& request) const;
  Result<Reply> GetCompany(Request& request) const;
  Result<Reply> UpdateCompany(Request& request) const;
  Result<Reply> DeleteCompany(Request& request) const;
  Result<Reply> TransferOwnership(Request& request) const;

  Result<Reply> CreateDepartment(Request& request) const;
  Result<Reply> ListDepartments(Request& request) const;
  Result<Reply> UpdateDepartment(Request& request) const;
  Result<Reply> DeleteDepartment(Request& request) const;

  const service::CompanyService& companies_;
  const service::DepartmentService& departments_;
};

}  // namespace loom::platform::handler
