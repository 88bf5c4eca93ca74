#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/core/byte_source.h"
#include "base/http/wire/headers.h"
#include "base/http/wire/query.h"

namespace loom::http {

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Sent in the place of `body` when set, read as it goes out, for a body too long to be held
  // whole. The client reads it only until the answer's head is known (Open or Do has returned), and
  // rewinds it to send it again; it may borrow what its caller keeps until then.
  std::shared_ptr<ByteSource> streamed_body;

  // A copy with one header set: PostJson(url, body).With("Authorization", "Bearer " + key).
  ClientRequest With(std::string_view name, std::string_view value) &&;
};

ClientRequest GetRequest(std::string url);
// `encoded` is JSON text.
ClientRequest JsonRequest(std::string method, std::string url, std::string encoded);
ClientRequest PostJson(std::string url, std::string encoded);
ClientRequest PostJson(std::string url, std::shared_ptr<ByteSource> encoded);
ClientRequest PostForm(std::string url, const Query& form);

// Builds a "multipart/form-data" upload in memory.
class MultipartBody {
 public:
  MultipartBody();

  MultipartBody& AddField(std::string_view name, std::string_view value);
  MultipartBody& AddFile(std::string_view name, std::string_view file_name,
                         std::string_view content,
                         std::string_view content_type = "application/octet-stream");

  // The POST that carries the parts added so far.
  ClientRequest PostTo(std::string url) const;

 private:
  void AddPart(std::string_view head, std::string_view content);

  std::string boundary_;
  std::string parts_;
};

// What is known of an answer before its body.
struct ResponseHead {
  int status = 0;
  Headers headers;
  std::string url;  // Where the answer came from, after any redirects.

  // Whether the status is 2xx.
  bool ok() const { return status >= 200 && status < 300; }
};

struct ClientResponse : ResponseHead {
  std::string body;
};

}  // namespace loom::http
