/*
 * Exercises the command dispatcher through the Bridge fixture: the fake shell's invoke passes each
 * request to dispatch_command and returns a future holding a BridgeAnswer, either resolved or
 * rejected with JSON text. The tests check which names are commands, that malformed calls and
 * calls lacking state are rejected before any key, config file, shell call or wake, that unused
 * arguments are ignored, and that a Responder delivers a single answer. Each Bridge erases the
 * stored API key when built and when destroyed, so each test starts with no key.
 */
#include "commands/commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge_fixture.h"
#include "config/config.h"
#include "platform/bridge.h"
#include "util/json_text.h"

namespace vandrel {
namespace {

using test::Bridge;
using test::rejected;
using test::resolved;

// Rejections carry their message as a JSON string, so expected texts go through json_string_text
// to get the same quoting and escaping.
std::string text(std::string_view value) { return json_string_text(value); }

TEST(CommandBridge, OnlyTheTenExactNamesAreCommands) {
  for (const char* name : {"pick_folder", "get_settings", "save_api_key", "save_settings",
                           "start_pairing", "delete_api_key", "finish_onboarding",
                           "get_recent_activity", "complete_onboarding", "open_settings_window"}) {
    EXPECT_TRUE(command_named(name)) << name;
  }
  Bridge b;
  // The match is exact: case, a space or newline at either end, a missing letter and a prefix all
  // miss, and so does the empty name. Each miss is rejected with the name quoted back.
  for (const char* name : {"Get_settings", "get_settings ", " get_settings", "GET_SETTINGS",
                           "get_setting", "", "plugin:get_settings", "get_settings\n"}) {
    EXPECT_FALSE(command_named(name)) << name;
    EXPECT_EQ(b.call(name), rejected(text("command `" + std::string(name) + "` not found")))
        << name;
  }
  // An unknown name makes no shell call and sends no wake.
  EXPECT_TRUE(b.t.shell.calls().empty());
  EXPECT_EQ(b.wakes(), 0);
}

// Every malformed call is rejected with the shell's text, and nothing is read, written, woken or
// sent: no key, no settings file, no window, no autostart change, no request.
TEST(CommandBridge, MalformedCallsAreRejectedBeforeAnyWork) {
  // When prefix is set only the start of the rejection is compared, since the rest is the parser's
  // own wording.
  struct Case {
    std::string command;
    std::string args;
    bool raw = false;
    bool daemon = true;
    std::string rejection;  // the whole text, or its start when `prefix`
    bool prefix = false;
  } cases[] = {
      {"save_api_key", "{}", false, true,
       "command `save_api_key` is missing its required argument `key`"},
      {"save_api_key", R"({"other":"k"})", false, true,
       "command `save_api_key` is missing its required argument `key`"},
      {"save_api_key", R"({"key":42})", false, true,
       "command `save_api_key` was given an invalid argument `key`: invalid type: integer `42`, "
       "expected a string"},
      {"save_api_key", R"({"key":null})", false, true,
       "command `save_api_key` was given an invalid argument `key`: invalid type: null, expected a "
       "string"},
      {"save_api_key", R"({"key":["k"]})", false, true,
       "command `save_api_key` was given an invalid argument `key`: ", true},
      {"save_api_key", R"({"key":"a","key":"b"})", false, true,
       "command `save_api_key` was given an invalid argument `key`: given twice"},
      {"save_api_key", R"(["k"])", false, true,
       "command `save_api_key` was given an invalid argument `key`: the arguments are not a JSON "
       "object"},
      {"save_api_key", R"({"key":"k")", false, true,
       "command `save_api_key` was given an invalid argument `key`: ", true},
      {"save_api_key", "{\"key\":\"\xFF\"}", false, true,
       "command `save_api_key` was given an invalid argument `key`: ", true},
      {"save_api_key", R"({"key":"k"})", true, true,
       "command `save_api_key` takes a JSON object of arguments, not raw bytes"},
      {"save_settings", "{}", false, true,
       "command `save_settings` is missing its required argument `cfg`"},
      {"save_settings", R"({"cfg":"x"})", false, true,
       "command `save_settings` was given an invalid argument `cfg`: ", true},
      {"save_settings", R"({"cfg":null})", false, true,
       "command `save_settings` was given an invalid argument `cfg`: ", true},
      {"save_settings", R"({"cfg":5})", false, true,
       "command `save_settings` was given an invalid argument `cfg`: ", true},
      {"save_settings", R"({"cfg":{"autostart":true,"autostart":false}})", false, true,
       "command `save_settings` was given an invalid argument `cfg`: duplicate field `autostart`"},
      {"save_settings", R"({"cfg":{"api_base":null}})", false, true,
       "command `save_settings` was given an invalid argument `cfg`: ", true},
      {"save_settings", R"({"cfg":{"watch_folders":["a",1]}})", false, true,
       "command `save_settings` was given an invalid argument `cfg`: ", true},
      {"save_settings", R"({"cfg":{"watch_folders":[["a"]]}})", false, true,
       "command `save_settings` was given an invalid argument `cfg`: ", true},
      {"save_settings", R"({"cfg":{"autostart":"yes"}})", false, true,
       "command `save_settings` was given an invalid argument `cfg`: ", true},
      {"save_settings", R"({"cfg":["a","b","c",[],true,1]})", false, true,
       "command `save_settings` was given an invalid argument `cfg`: ", true},
      {"save_settings", R"({"cfg":{},"cfg":{}})", false, true,
       "command `save_settings` was given an invalid argument `cfg`: given twice"},
      {"save_settings", R"({"cfg":{}})", true, true,
       "command `save_settings` takes a JSON object of arguments, not raw bytes"},
      // Without the shared state the state is what is named, even before a malformed cfg.
      {"save_api_key", R"({"key":"k"})", false, false,
       "command `save_api_key` needs the state `daemon` (DaemonHandle), which is not registered"},
      {"save_settings", R"({"cfg":"x"})", false, false,
       "command `save_settings` needs the state `daemon` (DaemonHandle), which is not registered"},
      {"delete_api_key", "{}", false, false,
       "command `delete_api_key` needs the state `daemon` (DaemonHandle), which is not registered"},
      {"complete_onboarding", "{}", false, false,
       "command `complete_onboarding` needs the state `daemon` (DaemonHandle), which is not "
       "registered"},
      {"start_pairing", "{}", false, false,
       "command `start_pairing` needs the state `daemon` (DaemonHandle), which is not registered"},
  };
  // A fresh Bridge per case, so one case's writes cannot hide another's. Cases without a daemon
  // show that the missing state is reported even before a cfg that would fail to parse.
  for (const auto& c : cases) {
    Bridge b(c.daemon);
    // A key is stored first so the rejected delete can be shown to leave it. Every other case
    // expects no key at all.
    if (c.command == "delete_api_key") {
      ASSERT_TRUE(store_api_key(b.app, "vk_kept").ok());
    }
    const auto answer = b.call(c.command, c.args, c.raw);
    const auto trace = ::testing::Message() << c.command << " " << c.args;
    EXPECT_FALSE(answer.resolved) << trace;
    // Parsed without exceptions: a body that is not JSON becomes a discarded value and fails
    // is_string instead of aborting the loop.
    auto rejection = nlohmann::json::parse(answer.json, nullptr, false);
    ASSERT_TRUE(rejection.is_string()) << trace << answer.json;
    if (c.prefix) {
      EXPECT_TRUE(rejection.get<std::string>().starts_with(c.rejection)) << trace << answer.json;
      // Strictly longer than the prefix, so a rejection with nothing after the colon fails.
      EXPECT_GT(rejection.get<std::string>().size(), c.rejection.size()) << trace;
    } else {
      EXPECT_EQ(rejection.get<std::string>(), c.rejection) << trace;
    }
    EXPECT_EQ(read_api_key(b.app),
              c.command == "delete_api_key" ? "vk_kept" : std::optional<std::string>())
        << trace;
    EXPECT_FALSE(std::filesystem::exists(config_path(b.app))) << trace;
    EXPECT_TRUE(b.t.shell.calls().empty()) << trace;
    // Without a daemon there is no channel behind wake_rx to look at.
    if (c.daemon) {
      EXPECT_EQ(b.wakes(), 0) << trace;
    }
  }
}

// Commands that take no DaemonHandle still answer. pick_folder is invoked without waiting, because
// its answer comes only once the open dialog is closed, here cancelled, which answers null.
TEST(CommandBridge, CommandsWithoutStateWorkWhenNoDaemonIsRegistered) {
  Bridge b(false);
  b.t.shell.add_window("main");
  EXPECT_TRUE(b.call("get_settings").resolved);
  EXPECT_EQ(b.call("get_recent_activity"), resolved("[]"));
  EXPECT_EQ(b.call("finish_onboarding"), resolved("null"));
  EXPECT_EQ(b.call("open_settings_window"), resolved("null"));
  auto picked = b.t.shell.invoke("pick_folder");
  b.t.shell.wait_for_folder_dialogs(1);
  ASSERT_TRUE(b.t.shell.close_folder_dialog(std::nullopt));
  EXPECT_EQ(picked.get(), resolved("null"));
}

// Keys a command does not name are ignored however deeply nested. get_settings even takes raw
// non-JSON bytes, since it never reads its arguments.
TEST(CommandBridge, KeysACommandDoesNotTakeAreIgnored) {
  Bridge b;
  EXPECT_TRUE(b.call("get_settings", R"({"unrelated":[1,2,{"x":null}]})").resolved);
  // A command that takes no page keys never looks at the arguments.
  EXPECT_TRUE(b.call("get_settings", "not json", true).resolved);
  EXPECT_EQ(b.call("save_api_key", R"({"key":"vk_1","extra":{"deep":[[[]]]}})"), resolved("null"));
  EXPECT_EQ(read_api_key(b.app), "vk_1");
}

// Only the first answer reaches the callback; the later reject and resolve are dropped. A
// Responder destroyed unanswered delivers its own rejection, so exactly two entries are recorded.
TEST(CommandBridge, AResponderSettlesOnceAndOneDroppedUnansweredRejects) {
  std::vector<std::pair<bool, std::string>> delivered;
  const auto record = [&](bool ok, std::string json) { delivered.emplace_back(ok, json); };
  {
    Responder responder(record);
    responder.resolve("1");
    responder.reject_with_text("late");
    responder.resolve("2");
    EXPECT_TRUE(responder.answered());
  }
  { Responder dropped(record); }
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], std::pair(true, std::string("1")));
  EXPECT_EQ(delivered[1], std::pair(false, text("the command ended without an answer")));
}

}  // namespace
}  // namespace vandrel
