#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  // Absolute folders of the host whose paths an answer shows from inside them: a path in a message
  // is cut to what follows the longest of them that holds it.
  std::vector<std::string> shown_from;

  // 0 is 200, 1xxx 400, 2xxx 401, 3xxx 403, 4xxx 404 and anything else 500, but for the exceptions.
  int StatusOf(int code) const;

  // The answer for an error that a handler or middleware returned: a `RefusedInput` anywhere in
  // it gives its code and message, an `AppError` its own, a failed `Request::Bind` code 1002,
  // anything else code 5000 and its text. The message never holds the database's code for its
  // error, nor a path in the folders of `shown_from` as the host names it; the log keeps the whole
  // error where the answer shows less.
  Reply Render(const Request& request, const Error& error) const;

  // `message` as an answer shows it (see Render).
  std::string Shown(std::string_view message) const;
};

}  // namespace loom::http
