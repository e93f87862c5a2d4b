#pragma once

// What the pairing and sign-in tests share: the settings pointing at the fake web service and
// the activity log read back.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "activity/activity_log.h"
#include "config/config.h"
#include "pairing/loopback_listener.h"

namespace vandrel::test {

inline void use_service(const App& app, const std::string& api_base,
                        const std::string& key_header = "authorization") {
  AppConfig config = default_config();
  config.api_base = api_base;
  config.api_key_header = key_header;
  ASSERT_TRUE(save_config(app, config).ok());
}

inline std::string log_text(const App& app) {
  std::ifstream in(activity_log_path(app), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The entries of the activity log, oldest first.
inline std::vector<nlohmann::json> log_entries(const App& app) {
  std::vector<nlohmann::json> entries;
  std::ifstream in(activity_log_path(app));
  for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line));
  return entries;
}

inline std::vector<nlohmann::json> log_entries(const App& app, std::string_view event) {
  std::vector<nlohmann::json> matching;
  for (auto& entry : log_entries(app)) {
    if (entry.value("event", "") == event) matching.push_back(std::move(entry));
  }
  return matching;
}

// An address on 127.0.0.1 where nothing listens.
inline std::string unreachable_base() {
  auto listener = LoopbackListener::bind();
  if (!listener) return "http://127.0.0.1:1";
  const uint16_t port = listener->local_port().ok() ? *listener->local_port() : 1;
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace vandrel::test
