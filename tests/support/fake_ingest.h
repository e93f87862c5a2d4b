/*
 * Runs an HTTP server on a free loopback port in its own thread, stores the body of each POST to
 * /api/<digits>/envelope/, and answers with a fixed JSON id. The constructor returns only once the
 * server is running, so endpoint() works at once; the destructor stops and joins it.
 */
#pragma once

// A crash-report service on 127.0.0.1 that records the envelopes posted to it.

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vandrel::test {

class FakeIngest {
 public:
  // `delay`: how long each answer is held back.
  explicit FakeIngest(std::chrono::milliseconds delay = {}) {
    server_.Post(R"(/api/(\d+)/envelope/)",
                 [this, delay](const httplib::Request& request, httplib::Response& response) {
                   // The delay runs on the server's thread before the body is stored, so a delayed
                   // post appears in bodies() only after the delay.
                   std::this_thread::sleep_for(delay);
                   {
                     std::lock_guard lock(mutex_);
                     bodies_.push_back(request.body);
                   }
                   response.set_content(R"({"id":"ok"})", "application/json");
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeIngest() {
    server_.stop();
    thread_.join();
  }

  std::string endpoint(const std::string& project = "42") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/" + project + "/envelope/";
  }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
};

}  // namespace vandrel::test
