#pragma once

#include <span>
#include <string_view>

#include "base/core/result.h"
#include "base/http/reply.h"

namespace loom::http {

class Request;

// What the user is shown in place of a request field's name.
struct FieldLabel {
  std::string_view field;  // Matched without regard to case, blanks, "-" and "_".
  std::string_view label;
};

// A code whose HTTP status does not follow from its range.
struct StatusException {
  int code;
  int status;
};

// How one program words its failures. The spans must refer to static tables.
struct Envelope {
  std::span<const StatusException> status_exceptions;
  std::span<const FieldLabel> field_labels;
  // Whether an `AppError` that was wrapped in more context still decides the code.
  bool wrapped_errors_keep_code = true;

  // 0 is 200, 1xxx 400, 2xxx 401, 3xxx 403, 4xxx 404 and anything else 500, but for the exceptions.
  int StatusOf(int code) const;

  // The answer for an error that a handler or middleware returned: a `RefusedInput` anywhere in
  // it gives its code and message, an `AppError` its own, a failed `Request::Bind` code 1002,
  // anything else code 5000 and its text.
  Reply Render(const Request& request, const Error& error) const;
};

}  // namespace loom::http
