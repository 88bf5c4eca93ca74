#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>

// Private to this package.
namespace loom::http {

struct CurlDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Drives one transfer at a time, and keeps the connections of earlier ones open.
using Session = std::unique_ptr<CURLM, CurlDeleter>;

// The idle sessions of one client. Thread-safe.
class SessionPool {
 public:
  SessionPool();

  Session Take();
  void GiveBack(Session session);

 private:
  std::mutex mutex_;
  std::vector<Session> idle_;
};

}  // namespace loom::http
