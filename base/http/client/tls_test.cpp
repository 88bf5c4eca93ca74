#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/ec.h>
#include <openssl/x509.h>

#include "base/http/client/client.h"
#include "base/http/client/websocket_client.h"
#include "testing/basics/assertions.h"

namespace loom::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

// Greets one HTTP or WebSocket client under a certificate that nobody vouches for.
class SelfSignedServer {
 public:
  SelfSignedServer() {
    const std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    const std::unique_ptr<X509, void (*)(X509*)> certificate(X509_new(), X509_free);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    SSL_CTX_use_certificate(tls_.native_handle(), certificate.get());
    SSL_CTX_use_PrivateKey(tls_.native_handle(), key.get());
    thread_ = std::jthread([this] { Serve(); });
  }

  std::string url(std::string_view scheme) const {
    return fmt::format("{}://127.0.0.1:{}/", scheme, acceptor_.local_endpoint().port());
  }

 private:
  void Serve() {
    beast::websocket::stream<asio::ssl::stream<tcp::socket>, false> socket(acceptor_.accept(),
                                                                           tls_);
    boost::system::error_code failure;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    socket.next_layer().handshake(asio::ssl::stream_base::server, failure);
    if (!failure) beast::http::read(socket.next_layer(), buffer, request, failure);
    if (failure) return;
    if (beast::websocket::is_upgrade(request)) {
      socket.accept(request, failure);
      socket.write(asio::buffer(std::string_view("hi")), failure);
    } else {
      const std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
      asio::write(socket.next_layer(), asio::buffer(answer), failure);
    }
  }

  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  std::jthread thread_;
};

Result<std::string> OverHttps(bool insecure) {
  const SelfSignedServer server;
  const Client client({.insecure_skip_verify = insecure});
  return TRY(client.Do(Context::Background(), GetRequest(server.url("https")))).body;
}

Result<std::string> OverWss(bool insecure) {
  const SelfSignedServer server;
  const auto socket = TRY(WebSocketClient::Connect(
      Context::Background(), {.url = server.url("wss"), .insecure_skip_verify = insecure}));
  return socket->Read(Context::Background());
}

TEST(TlsTest, AnUntrustedCertificatePassesOnlyWhenVerificationIsOff) {
  for (const auto greeting : {OverHttps, OverWss}) {
    EXPECT_THAT(test::ErrorText(greeting(false)), ::testing::HasSubstr("certificate"));
    EXPECT_EQ(MUST(greeting(true)), "hi");
  }
}

}  // namespace
}  // namespace loom::http
