/*
 * Checks that HttpClient refuses an HTTPS server whose certificate nobody signed, and that it
 * reports this as a send error. SelfSignedServer runs the openssl command to write a one-day key
 * and certificate into a temporary folder. It then starts an httplib TLS server on a free loopback
 * port in its own thread, and stops and joins that thread when destroyed. The test first shows
 * that a client which skips verification gets an answer from the server, so the later failure can
 * come only from certificate checking.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "net/http_client.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

// An HTTPS server on 127.0.0.1 whose certificate, made for that address, nobody signed.
class SelfSignedServer {
 public:
  // Throws if openssl is absent or fails, or if httplib cannot load the files, so a broken setup
  // fails here and is not mistaken for a refused certificate.
  explicit SelfSignedServer(const std::filesystem::path& folder) {
    const auto cert = (folder / "cert.pem").string();
    const auto key = (folder / "key.pem").string();
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!server_->is_valid()) throw std::runtime_error("TLS server not valid");
    server_->Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("{}", "application/json");
    });
    // Binding to any port avoids a fixed port that might already be taken; the chosen port is what
    // port() and url() report.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait until the loop accepts them.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  // stop() makes listen_after_bind return, which lets join finish; server_ must still exist while
  // the thread runs.
  ~SelfSignedServer() {
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClientTls, UntrustedCertificateIsRefusedAsSendingError) {
  test::TempDir folder;
  SelfSignedServer server(folder.path());

  // The server itself works: a client that skips verification gets its answer.
  httplib::SSLClient trusting("127.0.0.1", server.port());
  trusting.enable_server_certificate_verification(false);
  auto reference = trusting.Get("/");
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->status, 200);

  // HttpClient keeps certificate verification on, so the same server must now fail. The error text
  // names only the url, and detail carries the TLS reason.
  const auto client = HttpClient::build(10s).value();
  auto result = client->get(server.url());
  ASSERT_TRUE(std::holds_alternative<HttpError>(result));
  const auto& error = std::get<HttpError>(result);
  EXPECT_EQ(error.kind, HttpErrorKind::kSend);
  EXPECT_EQ(error.text(), "error sending request for url (" + server.url() + ")");
  EXPECT_NE(error.detail.find("certificate"), std::string::npos) << error.detail;
}

}  // namespace
}  // namespace vandrel
