// The shell's real page scripts in the real engine: the bridge as the native side will speak it.

#include <gtest/gtest.h>

#include <set>

#include "context/command_access.h"
#include "context/page_scripts.h"
#include "pages/page_checks.h"
#include "pages/page_view.h"
#include "platform/bridge_message.h"

namespace vandrel {
namespace {

using nlohmann::json;

// Fixture that loads settings.html with the real page scripts. Each message the page posts to the
// native side is queued in messages, and next_call takes them off in the order they were posted.
class GlobalInterface : public testing::Test {
 protected:
  // Evaluates a no-op script up to 500 times so the engine can run pending tasks until a message
  // arrives. On timeout or a parse error it records a failure and returns a default BridgeCall, so
  // the test carries on.
  BridgeCall next_call() {
    for (int i = 0; i < 500 && messages.empty(); ++i) page.eval("0");
    if (messages.empty()) {
      ADD_FAILURE() << "no message posted";
      return {};
    }
    auto call = parse_bridge_message(messages.front());
    messages.erase(messages.begin());
    EXPECT_TRUE(call.ok()) << call.error();
    return call.ok() ? *call : BridgeCall{};
  }
  // Runs the answer script the native side would inject for call id. The tests expect it to
  // evaluate to true only while that id is still pending, so a second answer or an unknown id
  // gives false.
  json settle(std::uint64_t id, bool resolved, const json& value) {
    return page.eval(bridge_answer_script(id, resolved, value.dump()));
  }

  std::vector<std::string> messages;
  test::PageView page{{.path = "/settings.html",
                       .real_scripts = true,
                       .on_message = [this](const std::string& m) { messages.push_back(m); }}};
};

// Loading the page alone posts get_settings with an empty object and then get_recent_activity,
// each with its own nonzero id.
TEST_F(GlobalInterface, CarriesThePageCallsAndSettlesEachOnce) {
  BridgeCall settings = next_call();
  BridgeCall activity = next_call();
  EXPECT_EQ(settings.command, "get_settings");
  EXPECT_EQ(settings.args, json::object());
  EXPECT_EQ(activity.command, "get_recent_activity");
  EXPECT_GT(settings.id, 0u);
  EXPECT_NE(settings.id, activity.id);

  json view = {{"api_base", "https://app.vandrel.io"},
               {"api_key_header", "authorization"},
               {"upload_field", "files"},
               {"watch_folders", json::array()},
               {"autostart", true},
               {"has_api_key", true}};
  EXPECT_EQ(settle(settings.id, true, view), true);
  EXPECT_EQ(settle(activity.id, true, json::array()), true);
  EXPECT_EQ(page.eval(test::element("keyStatus") + ".textContent"), "✓ המחשב מחובר לחשבון");
  // A second answer for the same call does nothing.
  view["has_api_key"] = false;
  // Even a changed view with has_api_key false, or a late rejection, leaves the status text as the
  // first answer set it; id 999 was never issued.
  EXPECT_EQ(settle(settings.id, true, view), false);
  EXPECT_EQ(settle(settings.id, false, "late"), false);
  EXPECT_EQ(page.eval(test::element("keyStatus") + ".textContent"), "✓ המחשב מחובר לחשבון");
  EXPECT_EQ(settle(999, true, nullptr), false);

  // The key is sent exactly as typed, spaces included. A rejection reason comes back on the status
  // line after a fixed prefix.
  page.eval(test::element("apiKey") + ".value = ' k '");
  page.eval(test::click("saveKey"));
  BridgeCall save = next_call();
  EXPECT_EQ(save.command, "save_api_key");
  EXPECT_EQ(save.args, json({{"key", " k "}}));
  EXPECT_EQ(settle(save.id, false, "המפתח ריק"), true);
  EXPECT_EQ(page.eval(test::element("keyStatus") + ".textContent"), "שגיאה: המפתח ריק");
}

// A cyclic argument cannot be serialised, so invoke must reject with a non-empty string and post
// nothing.
TEST_F(GlobalInterface, CallsThatCannotBePostedFailAtOnce) {
  // Loading has already posted the page's own calls; clearing them means any message seen later
  // came from this invoke.
  messages.clear();
  page.eval(
      "(() => { const cyclic = {}; cyclic.self = cyclic;"
      " __VANDREL__.core.invoke('get_settings', cyclic).catch(e => { window.__seen = e; });"
      " })()");
  EXPECT_TRUE(page.wait_for("typeof window.__seen === 'string' && window.__seen.length > 0"));
  EXPECT_TRUE(messages.empty());
}

TEST_F(GlobalInterface, SectionsAreReadOnlyAndSendTheirKeys) {
  json sections = page.eval("Object.keys(window.__VANDREL__)");
  EXPECT_EQ(sections, json({"core", "path", "event", "window", "webview", "app", "image",
                            "resources", "menu", "tray", "autostart", "dialog", "globalShortcut",
                            "notification", "opener", "updater"}));
  // In strict mode each assignment either throws or is ignored. Afterwards invoke must still be
  // the same function, so neither the function, its section nor the global can be replaced.
  EXPECT_EQ(page.eval("(() => { 'use strict'; const before = __VANDREL__.core.invoke;"
                      " try { __VANDREL__.core.invoke = null; } catch (_) {}"
                      " try { __VANDREL__.core = null; } catch (_) {}"
                      " try { window.__VANDREL__ = null; } catch (_) {}"
                      " return __VANDREL__.core.invoke === before; })()"),
            true);

  // Call every function of every section but core and collect the keys posted.
  messages.clear();
  // The returned count is the number of functions called, which is also how many messages must be
  // read back.
  json count = page.eval(
      "(() => { let n = 0; for (const [name, section] of Object.entries(__VANDREL__)) {"
      " if (name === 'core') continue; for (const f of Object.values(section)) { f({}); n++; } }"
      " return n; })()");
  std::set<std::string> core_keys, service_keys;
  for (int i = 0; i < count.get<int>(); ++i) {
    BridgeCall call = next_call();
    // Commands have the form "plugin:module|name". Seven characters skip "plugin:", so
    // "plugin:dialog|open" gives the module "dialog".
    std::string module = call.command.substr(7, call.command.find('|') - 7);
    bool service = std::set<std::string>{"autostart",    "dialog", "global-shortcut",
                                         "notification", "opener", "updater"}
                       .contains(module);
    (service ? service_keys : core_keys).insert(call.command);
  }
  std::set<std::string> granted;
  // Every key that is not a service key must be in the command access table's grants, and every
  // grant must be posted by some function, so the two sets are equal.
  for (const auto& [key, _] : build_command_access_table().grants) granted.insert(key);
  EXPECT_EQ(core_keys, granted);
  EXPECT_EQ(service_keys, (std::set<std::string>{"plugin:autostart|enable",
                                                 "plugin:autostart|disable",
                                                 "plugin:autostart|is_enabled",
                                                 "plugin:dialog|message",
                                                 "plugin:dialog|open",
                                                 "plugin:dialog|save",
                                                 "plugin:global-shortcut|register",
                                                 "plugin:global-shortcut|unregister",
                                                 "plugin:global-shortcut|unregister_all",
                                                 "plugin:global-shortcut|is_registered",
                                                 "plugin:notification|is_permission_granted",
                                                 "plugin:notification|request_permission",
                                                 "plugin:notification|notify",
                                                 "plugin:opener|open_url",
                                                 "plugin:opener|open_path",
                                                 "plugin:opener|reveal_item_in_dir",
                                                 "plugin:updater|check",
                                                 "plugin:updater|download",
                                                 "plugin:updater|install",
                                                 "plugin:updater|download_and_install"}));
}

// With __VANDREL__ deleted, each script after the first must load without throwing and must not
// recreate the global. (0, eval) is an indirect eval, so each script runs in global scope.
TEST(ServiceScripts, DoNothingWithoutTheGlobalInterface) {
  test::PageView page({.path = "/onboarding.html"});
  page.eval("delete window.__VANDREL__");
  PageScripts scripts = page_scripts();
  for (std::size_t i = 1; i < scripts.size(); ++i) {
    json outcome = page.eval("(() => { try { (0, eval)(" + test::quoted(std::string(scripts[i])) +
                             "); return [typeof window.__VANDREL__, 'ok']; } catch (e) { return "
                             "[typeof window.__VANDREL__, String(e)]; } })()");
    // Scripts are numbered from 1 in the failure message.
    EXPECT_EQ(outcome, json({"undefined", "ok"})) << "script " << i + 1;
  }
}

}  // namespace
}  // namespace vandrel
