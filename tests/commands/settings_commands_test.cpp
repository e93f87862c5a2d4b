/*
 * Tests the settings and recent-activity commands through the Bridge fixture. The fixture calls a
 * command by name and records three things: the resolved or rejected JSON answer, how many times
 * the watcher was woken, and the calls made on the shell. The settings tests cover several
 * commands: get_settings echoes what is stored plus a has_api_key flag, save_api_key trims and
 * stores a key, save_settings writes the config and switches autostart, and delete_api_key sends a
 * revocation to a FakeService in the background. The recent-activity tests pass log text straight
 * to recent_activity, then check that the command keeps answering while another thread's writes
 * are being cut short.
 */
#include "commands/settings_commands.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include "activity/activity_log.h"
#include "bridge_fixture.h"
#include "commands/recent_activity.h"
#include "config/config.h"
#include "config/config_json.h"
#include "fake_service/fake_service.h"
#include "util/json_text.h"

namespace vandrel {
namespace {

using test::Bridge;
using test::rejected;
using test::resolved;

// Encodes a string the way the commands do, so that expected answers built from error texts or the
// default api_base quote and escape exactly as the real answer does.
std::string json_text(std::string_view value) { return json_string_text(value); }

TEST(SettingsCommands, GetSettingsAnswersTheStoredValuesInOrderAndNeverTheKey) {
  Bridge b;
  const AppConfig defaults = default_config();
  // A fresh app has no config file and no key, so the answer is the defaults with has_api_key
  // false; only api_base is taken from default_config, the other values are spelled out.
  EXPECT_EQ(b.call("get_settings"),
            resolved("{\"api_base\":" + json_text(defaults.api_base) +
                     ",\"api_key_header\":\"authorization\",\"upload_field\":\"files\","
                     "\"watch_folders\":[],\"autostart\":true,\"has_api_key\":false}"));

  ASSERT_TRUE(store_api_key(b.app, "vk_secret_value").ok());
  // The stored values are deliberately irregular: a base with three trailing slashes, an empty
  // upload field, and unsorted, duplicated folders. The answer shows get_settings gives them back
  // as stored, without normalising, sorting or removing duplicates.
  ASSERT_TRUE(save_config(b.app, AppConfig{.api_base = "http://x.test///",
                                           .api_key_header = "X-Key",
                                           .upload_field = "",
                                           .watch_folders = {"/b", "/a", "/b"},
                                           .autostart = false})
                  .ok());
  const auto answer = b.call("get_settings");
  EXPECT_EQ(answer, resolved("{\"api_base\":\"http://x.test///\",\"api_key_header\":\"X-Key\","
                             "\"upload_field\":\"\",\"watch_folders\":[\"/b\",\"/a\",\"/b\"],"
                             "\"autostart\":false,\"has_api_key\":true}"));
  // The key's text must not appear anywhere in the answer; has_api_key true is its only trace.
  EXPECT_EQ(answer.json.find("vk_secret_value"), std::string::npos);
  // Reading settings never wakes the watcher.
  EXPECT_EQ(b.wakes(), 0);
}

TEST(SettingsCommands, TrimRemovesExactlyTheUnicodeWhiteSpaceAtBothEnds) {
  // The input is raw UTF-8 bytes. Beyond the marked code points, the cases cover ASCII control
  // white space, input that is only white space and trims to empty, empty input, and a
  // right-to-left word whose trailing space is removed while its multi-byte letters stay.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  key  ", "key"},
      {"\t\n\v\f\rkey\r\n", "key"},
      {"\xC2\xA0key\xC2\x85", "key"},                                  // U+00A0, U+0085
      {"\xE1\x9A\x80\xE2\x80\x80key\xE2\x80\x8A", "key"},              // U+1680, U+2000, U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAFkey", "key"},              // U+2028, U+2029, U+202F
      {"\xE2\x81\x9F\xE3\x80\x80key\xE3\x80\x80", "key"},              // U+205F, U+3000
      {"a key", "a key"},                                              // inside stays
      {"\xEF\xBB\xBFkey", "\xEF\xBB\xBFkey"},                          // U+FEFF is not white space
      {"\xE2\x80\x8Bkey\xE2\x80\x8B", "\xE2\x80\x8Bkey\xE2\x80\x8B"},  // nor U+200B
      {"\xE1\xA0\x8Ekey", "\xE1\xA0\x8Ekey"},                          // nor U+180E
      {" \xC2\xA0 ", ""},
      {"", ""},
      {"מפתח ", "מפתח"},
  };
  for (const auto& c : cases) {
    // The printed input identifies the failing case, since most strings hold invisible characters.
    EXPECT_EQ(trim_white_space(c.in), c.out) << ::testing::PrintToString(c.in);
  }
}

TEST(SettingsCommands, SaveApiKeyStoresTheTrimmedKeyAndWakesTheWatcher) {
  Bridge b;
  // The JSON escape and the trailing newline arrive as real characters, so trimming removes the
  // no-break space and the newline along with the leading space, while the space inside "vk_live
  // 1" stays.
  EXPECT_EQ(b.call("save_api_key", R"({"key":" \u00a0vk_live 1\n"})"), resolved("null"));
  EXPECT_EQ(read_api_key(b.app), "vk_live 1");
  EXPECT_EQ(b.wakes(), 1);

  EXPECT_EQ(b.call("save_api_key", R"({"key":"\ufeffvk_2"})"), resolved("null"));
  // U+FEFF is not trimmed, so the stored key begins with its three UTF-8 bytes.
  EXPECT_EQ(read_api_key(b.app), "\xEF\xBB\xBFvk_2");
  EXPECT_EQ(b.wakes(), 1);
  // No sign-in, no window, no entry.
  EXPECT_TRUE(b.t.shell.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(activity_log_path(b.app)));
}

TEST(SettingsCommands, SaveApiKeyRefusesAnEmptyKeyAndPassesOnTheStoresError) {
  Bridge b;
  ASSERT_TRUE(store_api_key(b.app, "vk_old").ok());
  EXPECT_EQ(b.call("save_api_key", R"({"key":" \t\u3000 "})"), rejected(json_text("המפתח ריק")));
  EXPECT_EQ(b.call("save_api_key", R"({"key":""})"), rejected(json_text("המפתח ריק")));
  EXPECT_EQ(read_api_key(b.app), "vk_old");
  EXPECT_EQ(b.wakes(), 0);

  // A 1281-character key passes the empty check, so any rejection comes from store_api_key itself.
  // Calling store_api_key directly with the same key reproduces the error text that the command
  // must pass on unchanged. That direct call also fails, so the old key still reads back.
  const std::string too_long(1281, 'k');
  const auto answer = b.call("save_api_key", "{\"key\":\"" + too_long + "\"}");
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.json, json_text(store_api_key(b.app, too_long).error()));
  EXPECT_EQ(read_api_key(b.app), "vk_old");
  EXPECT_EQ(b.wakes(), 0);
}

TEST(SettingsCommands, SaveSettingsWritesWhatCameSwitchesAutostartAndWakes) {
  Bridge b;
  EXPECT_EQ(
      b.call("save_settings", R"({"cfg":{"api_base":"not an address","api_key_header":" h ",)"
                              R"("watch_folders":["/x","/x"],"autostart":false,"unknown":1}})"),
      resolved("null"));
  AppConfig expected = default_config();
  expected.api_base = "not an address";
  expected.api_key_header = " h ";
  expected.watch_folders = {"/x", "/x"};
  expected.autostart = false;
  EXPECT_EQ(load_config(b.app), expected);
  // autostart false leads to one disable call on the shell.
  EXPECT_EQ(b.t.shell.calls(), (std::vector<std::string>{"autostart:disable"}));
  EXPECT_EQ(b.wakes(), 1);

  // An empty object saves every default; enabling happens on every save, and a failing
  // autostart service changes nothing of the answer.
  b.t.shell.fail("enable_autostart", "no autostart folder");
  // With every field missing, all defaults are saved, autostart true among them, so the shell is
  // asked to enable. That call is set to fail, yet the answer is still null.
  EXPECT_EQ(b.call("save_settings", R"({"cfg":{}})"), resolved("null"));
  // The settings may also come as an array whose items follow the field order: api_base,
  // api_key_header, upload_field, watch_folders, autostart.
  EXPECT_EQ(b.call("save_settings", R"({"cfg":["http://a.test","k","f",[],true]})"),
            resolved("null"));
  EXPECT_EQ(load_config(b.app), (AppConfig{.api_base = "http://a.test",
                                           .api_key_header = "k",
                                           .upload_field = "f",
                                           .watch_folders = {},
                                           .autostart = true}));
  // Each save makes exactly one autostart call, so enable is called again even when the previous
  // save already had autostart on.
  EXPECT_EQ(b.t.shell.calls(), (std::vector<std::string>{"autostart:disable", "autostart:enable",
                                                         "autostart:enable"}));
  EXPECT_EQ(b.wakes(), 2);
}

TEST(SettingsCommands, SaveSettingsWhoseWriteFailsLeavesAutostartAndTheWatcherAlone) {
  Bridge b;
  // The settings folder's place is taken by a file.
  std::filesystem::create_directories(config_path(b.app).parent_path().parent_path());
  // Creating the grandparent folder and then writing a file where the settings folder belongs
  // makes the folder creation fail before any settings are written.
  std::ofstream(config_path(b.app).parent_path()) << "in the way";
  const auto answer = b.call("save_settings", R"({"cfg":{"autostart":false}})");
  EXPECT_FALSE(answer.resolved);
  EXPECT_NE(answer.json.find("os error"), std::string::npos) << answer.json;
  // The failed write comes before any autostart change or wake, so neither happens and the error
  // is the answer.
  EXPECT_TRUE(b.t.shell.calls().empty());
  EXPECT_EQ(b.wakes(), 0);
}

TEST(SettingsCommands, DeleteApiKeyRevokesTheKeyAsReadThenErasesAndWakes) {
  test::FakeService service;
  Bridge b;
  // The base ends with a slash. Exactly one request must match the disconnect path, which shows
  // the slash does not produce a doubled separator in the request path.
  ASSERT_TRUE(save_config(b.app, AppConfig{.api_base = service.base_url() + "/",
                                           .api_key_header = "x-key",
                                           .upload_field = "files"})
                  .ok());
  ASSERT_TRUE(store_api_key(b.app, "vk_to_revoke").ok());
  // A main window exists, yet deletion must not touch it or any other shell call.
  b.t.shell.add_window("main");
  EXPECT_EQ(b.call("delete_api_key"), resolved("null"));
  EXPECT_EQ(read_api_key(b.app), std::nullopt);
  EXPECT_EQ(b.wakes(), 1);
  // The revocation runs in the background after the command has answered; join_all waits for it
  // before the fake service's records are read.
  b.app.runtime().join_all();
  const auto revocations = service.requests_to("/api/v1/desktop/disconnect");
  ASSERT_EQ(revocations.size(), 1u);
  // The revocation carries the key in the authorization header with the Bearer scheme, even though
  // the configured api_key_header is x-key.
  EXPECT_EQ(revocations[0].header("authorization"), "Bearer vk_to_revoke");
  // No window changes.
  EXPECT_TRUE(b.t.shell.calls().empty());
}

TEST(SettingsCommands, DeleteApiKeyWithNothingStoredAnswersTheStoresErrorAndRevokesNothing) {
  test::FakeService service;
  Bridge b;
  ASSERT_TRUE(save_config(b.app, AppConfig{.api_base = service.base_url()}).ok());
  // Erasing from the empty store directly gives the exact error text; the command rejects with
  // that text, wakes nothing and sends no request.
  const auto expected_error = erase_api_key(b.app).error();
  EXPECT_EQ(b.call("delete_api_key"), rejected(json_text(expected_error)));
  EXPECT_EQ(b.wakes(), 0);
  b.app.runtime().join_all();
  EXPECT_EQ(service.request_count(), 0u);
}

TEST(SettingsCommands, DeleteApiKeyAnswersNullWhenTheServiceIsUnreachable) {
  Bridge b;
  // Nothing is expected to listen on port 1 of the loopback address, yet the command still answers
  // null. Once background work ends, the first activity entry records remote_key_revoked without
  // the key's text.
  ASSERT_TRUE(save_config(b.app, AppConfig{.api_base = "http://127.0.0.1:1"}).ok());
  ASSERT_TRUE(store_api_key(b.app, "vk_x").ok());
  EXPECT_EQ(b.call("delete_api_key"), resolved("null"));
  b.app.runtime().join_all();
  std::ifstream log(activity_log_path(b.app));
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_EQ(nlohmann::json::parse(line).at("event"), "remote_key_revoked");
  EXPECT_EQ(line.find("vk_x"), std::string::npos);
}

// A log of `count` entries numbered from 0, each with the line end given.
std::string numbered_log(int count, std::string_view line_end = "\n") {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // Each line is an "uploaded" object whose n equals its index, so tests can name entries by n.
    text += "{\"event\":\"uploaded\",\"n\":" + std::to_string(i) + "}" + std::string(line_end);
  }
  return text;
}

std::vector<int> numbers(const nlohmann::json& entries) {
  std::vector<int> found;
  for (const auto& entry : entries) {
    // Objects without n map to -1 and values that are not objects map to -100, so either mistake
    // shows up clearly in the compared list.
    found.push_back(entry.is_object() ? entry.value("n", -1) : -100);
  }
  return found;
}

std::vector<int> range_down(int from, int to) {
  std::vector<int> out;
  // Inclusive at both ends: range_down(59, 10) yields 50 numbers, 59 first.
  for (int i = from; i >= to; --i) out.push_back(i);
  return out;
}

TEST(RecentActivity, TheLastFiftyLinesNewestFirstDamagedOnesSkippedButCounted) {
  std::string with_damage;
  for (int i = 0; i < 60; ++i) {
    with_damage +=
        i >= 10 && i % 5 == 0 ? std::string("{\"torn\":") : "{\"n\":" + std::to_string(i) + "}";
    with_damage += "\n";
  }
  std::vector<int> undamaged;
  for (int i = 59; i >= 10; --i) {
    if (i % 5 != 0) undamaged.push_back(i);
  }
  struct Case {
    std::string name;
    std::string text;
    std::vector<int> expected;
  } cases[] = {
      {"60 lines", numbered_log(60), range_down(59, 10)},
      {"no final line feed", numbered_log(3).substr(0, numbered_log(3).size() - 1),
       range_down(2, 0)},
      {"an empty last line counts", numbered_log(60) + "\n", range_down(59, 11)},
      {"CRLF", numbered_log(60, "\r\n"), range_down(59, 10)},
      {"damaged lines", with_damage, undamaged},
      {"empty file", "", {}},
      {"only line feeds", "\n\n\n", {}},
      {"invalid UTF-8 far away", "{\"n\":0,\"x\":\"\xFF\"}\n" + numbered_log(60), {}},
      {"a lone surrogate", numbered_log(2) + "{\"x\":\"\xED\xA0\x80\"}\n", {}},
      {"space and tab around", " \t{\"n\":7}\t \r\n", {7}},
      {"text after the value", "{\"n\":1} x\n{\"n\":2}{}\n{\"n\":3}\n", {3}},
      {"a byte-order mark", "\xEF\xBB\xBF{\"n\":1}\n{\"n\":2}\n", {2}},
      {"too deep", std::string(200, '[') + std::string(200, ']') + "\n{\"n\":4}\n", {4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbers(recent_activity(c.text)), c.expected) << c.name;
  }
}

TEST(RecentActivity, ValuesComeBackAsParsedWhateverTheirKind) {
  // Values of every kind come back newest first. Object keys print in sorted order, as
  // nlohmann::json's default object type keeps them sorted.
  EXPECT_EQ(recent_activity("5\n\"text\"\nnull\n[1,{\"b\":2,\"a\":1}]\n").dump(),
            R"([[1,{"a":1,"b":2}],null,"text",5])");
}

TEST(RecentActivity, TheCommandReadsOnlyTheCurrentLog) {
  Bridge b;
  // With no log file the answer is an empty array.
  EXPECT_EQ(b.call("get_recent_activity"), resolved("[]"));
  std::filesystem::create_directories(activity_log_path(b.app).parent_path());
  // A rotated file named with ".1" beside the log is never read.
  std::ofstream(activity_log_path(b.app).string() + ".1") << "{\"old\":true}\n";
  EXPECT_EQ(b.call("get_recent_activity"), resolved("[]"));
  // Extra fields given to log_activity appear in the returned entry as parsed JSON.
  log_activity(b.app, "uploaded", "/docs/a.pdf", {{"document_id", "d1"}});
  const auto answer = b.call("get_recent_activity");
  ASSERT_TRUE(answer.resolved);
  const auto entries = nlohmann::json::parse(answer.json);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("event"), "uploaded");
  EXPECT_EQ(entries[0].at("document_id"), "d1");
}

// The writer cuts a short write back, as a full disk gives it, while the list reads the log: the
// list sees the log before or after, never bytes that went away.
TEST(RecentActivity, ALogCutBackWhileTheListReadsItGivesAnAnswer) {
  Bridge b;
  // 200 short entries ensure every answer below must hold a full kRecentActivityLines entries.
  for (int i = 0; i < 200; ++i) log_activity(b.app, "uploaded", "/docs/a.pdf");
  const auto size = std::filesystem::file_size(activity_log_path(b.app));

  // A file size limit 64 KiB past the end makes every longer entry short.
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit limit = old_limit;
  // With the limit 64 KiB past the current end, each 128 KiB entry crosses it and is only partly
  // written. The writer then cuts the file back, so its size keeps returning to the starting size.
  limit.rlim_cur = size + 64 * 1024;
  // With SIGXFSZ ignored, crossing the limit makes the write fail with an error instead of ending
  // the test process.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const std::string long_name(128 * 1024, 'x');
    while (!done) log_activity(b.app, "uploaded", "/docs/" + long_name + ".pdf");
  });
  for (int i = 0; i < 500; ++i) {
    const auto answer = b.call("get_recent_activity");
    ASSERT_TRUE(answer.resolved);
    // Each of the 500 reads, made while cuts are happening, must parse and hold a full list.
    ASSERT_EQ(nlohmann::json::parse(answer.json).size(), kRecentActivityLines);
  }
  done = true;
  writer.join();
  // The old limit and handler are restored before the size check, so later tests are not bound by
  // them.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  signal(SIGXFSZ, old_handler);
  // Every long write was cut back, so the log ends exactly as large as before the writer started.
  EXPECT_EQ(std::filesystem::file_size(activity_log_path(b.app)), size);
}

}  // namespace
}  // namespace vandrel
