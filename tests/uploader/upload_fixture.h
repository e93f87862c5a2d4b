#pragma once

// A program over temporary folders whose web service is the fake one on 127.0.0.1, with a key
// stored and the settings pointing at the service.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "activity/activity_log.h"
#include "config/config.h"
#include "credentials/api_key_store.h"
#include "fake_service/fake_service.h"
#include "support/test_app.h"

namespace vandrel::test {

inline constexpr const char* kTestKey = "vk_test_key";

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The answer of the document endpoint for one result.
inline FakeAnswer upload_answer(int status, const nlohmann::json& result) {
  return FakeAnswer::json(status, {{"results", nlohmann::json::array({result})}});
}

class UploadFixture {
 public:
  explicit UploadFixture(FakeClock::Mode mode = FakeClock::Mode::kAutoAdvance) : test(mode) {
    configure([](AppConfig&) {});
    EXPECT_TRUE(store_api_key(app(), kTestKey));
  }

  App& app() { return test.app(); }

  // Saves the settings: the fake service's address, then whatever `change` does.
  void configure(const std::function<void(AppConfig&)>& change) {
    AppConfig config = default_config();
    config.api_base = service.base_url();
    change(config);
    ASSERT_TRUE(save_config(app(), config));
  }

  std::filesystem::path inbox() const { return test.root() / "inbox"; }

  std::filesystem::path document(const std::string& name, const std::string& content) {
    const auto path = inbox() / name;
    write_file(path, content);
    return path;
  }

  // The activity entries written so far, oldest first.
  std::vector<nlohmann::json> entries() {
    std::vector<nlohmann::json> lines;
    std::ifstream log(activity_log_path(app()));
    for (std::string line; std::getline(log, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  std::vector<std::string> events() {
    std::vector<std::string> names;
    for (const auto& entry : entries()) names.push_back(entry.at("event").get<std::string>());
    return names;
  }

  TestApp test;
  FakeService service;
};

}  // namespace vandrel::test
