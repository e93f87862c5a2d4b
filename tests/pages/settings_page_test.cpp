// The settings page in the real engine, its bridge stubbed and its timers driven by the test.

#include <gtest/gtest.h>

#include "pages/page_checks.h"
#include "pages/page_view.h"

namespace vandrel {
namespace {

using nlohmann::json;
using test::click;
using test::computed;
using test::element;
using test::StyleCase;
using test::summary;

// The default answer to get_settings: three text fields, two watch folders, autostart on and no
// key, so the key status starts as not connected.
const json kSettings = {{"api_base", "https://app.vandrel.io"},
                        {"api_key_header", "authorization"},
                        {"upload_field", "files"},
                        {"watch_folders", json::array({"/home/u/Inbox", "/home/u/Scans"})},
                        {"autostart", true},
                        {"has_api_key", false}};

// Fixture: each test gets its own freshly loaded settings page at 560×720 with the stub bridge;
// the two start-up reads stay pending until start() or the test answers them.
class SettingsPage : public testing::Test {
 protected:
  // Answers the start-up calls: the settings and an empty activity list.
  void start(const json& settings = kSettings, const json& activity = json::array()) {
    // Answered in the order the page sent them; answering a command with no pending call fails the
    // test inside answer().
    page.answer("get_settings", true, settings);
    page.answer("get_recent_activity", true, activity);
  }
  // Every recorded call as {cmd, args}, answered or still pending.
  json calls() { return page.eval("__stub.calls"); }
  // The most recent call, whether answered or not.
  json last_call() { return page.eval("__stub.calls[__stub.calls.length - 1]"); }
  using Rows = std::vector<std::pair<std::string, std::string>>;
  // Each activity row as [text, class]; get<Rows> requires every row to come back as a pair of
  // strings.
  Rows rows() {
    return page
        .eval(
            "[...document.querySelectorAll('#activity > div')].map(r => [r.textContent, "
            "r.className])")
        .get<Rows>();
  }
  // Each folder row as [text of its first child node, number of child elements, inline direction];
  // a folder row has 2 child elements, the placeholder row has none.
  json folder_rows() {
    return page.eval(
        "[...document.querySelectorAll('#folders li')].map(li => [li.firstChild.textContent, "
        "li.children.length, li.style.direction])");
  }

  // Built in the member initializer, so the page has loaded and laid out before each test body
  // runs.
  test::PageView page{{.path = "/settings.html", .width = 560, .height = 720}};
};

// Checks the markup as loaded, before any answer: head and document mode, the title and card
// headings in order, each listed element's tag, class, text and visibility, the closed details,
// and the empty fields.
TEST_F(SettingsPage, DocumentHasTheHeadAndElementsInTheirInitialState) {
  EXPECT_EQ(page.eval("document.doctype.name"), "html");
  EXPECT_EQ(page.eval("document.compatMode"), "CSS1Compat");
  EXPECT_EQ(page.eval("[document.documentElement.lang, document.documentElement.dir]"),
            json({"he", "rtl"}));
  EXPECT_EQ(page.eval("document.characterSet"), "UTF-8");
  EXPECT_EQ(page.eval("document.title"), "Vandrel — הגדרות");
  EXPECT_EQ(page.eval("[document.styleSheets.length, document.scripts.length, "
                      "document.body.lastElementChild.tagName]"),
            json({1, 1, "SCRIPT"}));
  EXPECT_EQ(page.eval("document.querySelector('h1').textContent"), "הגדרות Vandrel Desktop");
  EXPECT_EQ(page.eval("[...document.querySelectorAll('.card h2')].map(h => h.textContent)"),
            json({"🔗 חיבור לחשבון", "📁 תיקיות מעקב", "⚙️ כללי", "📋 פעילות אחרונה"}));

  struct Expected {
    const char* id;
    const char* tag;
    const char* cls;
    const char* text;
    bool shown;
  };
  const Expected elements[] = {
      {"pairBtn", "BUTTON", "", "🔐 התחבר וחבר את המחשב הזה", true},
      {"deleteKey", "BUTTON", "danger", "נתק", false},
      {"keyStatus", "DIV", "status", "", true},
      {"saveKey", "BUTTON", "", "שמור מפתח", false},  // inside the closed details
      {"folders", "UL", "folders", "", true},
      {"addFolder", "BUTTON", "secondary", "+ הוסף תיקייה", true},
      {"save", "BUTTON", "", "שמור הגדרות", true},
      {"saveStatus", "SPAN", "status", "", true},
      {"activity", "DIV", "activity", "", true},
  };
  // checkVisibility is false for saveKey because it sits inside a closed details, and for
  // deleteKey because its own inline display is none.
  for (const Expected& e : elements) {
    std::string id = e.id;
    EXPECT_EQ(page.eval(element(id) + ".tagName"), e.tag) << id;
    EXPECT_EQ(page.eval(element(id) + ".className"), e.cls) << id;
    EXPECT_EQ(page.eval(element(id) + ".textContent"), e.text) << id;
    EXPECT_EQ(page.eval(element(id) + ".checkVisibility()"), e.shown) << id;
  }
  EXPECT_EQ(page.eval(element("deleteKey") + ".style.display"), "none");
  EXPECT_EQ(page.eval("[...document.querySelectorAll('details')].map(d => [d.open, "
                      "d.querySelector('summary').textContent])"),
            json({{false, "חיבור ידני עם מפתח API (מתקדם)"}, {false, "מתקדם (חוזה ה-API)"}}));
  EXPECT_EQ(page.eval("[" + element("apiKey") + ".type, " + element("apiKey") + ".placeholder]"),
            json({"password", "הדבק כאן מפתח מהמסך api-keys..."}));
  EXPECT_EQ(page.eval("['apiBase', 'apiKeyHeader', 'uploadField'].map(id => [document."
                      "getElementById(id).type, document.getElementById(id).value, "
                      "document.getElementById(id).previousElementSibling.textContent])"),
            json({{"text", "", "כתובת שרת"},
                  {"text", "", "שם ה-Header של המפתח"},
                  {"text", "", "שם שדה הקובץ ב-multipart"}}));
  EXPECT_EQ(page.eval("[" + element("autostart") + ".type, " + element("autostart") +
                      ".checked, document.querySelector('label[for=autostart]').textContent, "
                      "document.querySelector('label[for=autostart]').style.margin]"),
            json({"checkbox", false, "הפעל את Vandrel אוטומטית בכניסה למחשב", "0px"}));
  EXPECT_EQ(page.eval(element("save") + ".parentElement.className"), "row save-bar");
  // With no form on the page, a button click can't trigger a form submission.
  EXPECT_EQ(page.eval("document.querySelectorAll('form').length"), 0);
}

// Expected values are written in the form getComputedStyle reports them: colours as rgb(), lengths
// in px, and shorthands split per side such as border-top or padding-left. The details are opened
// before the check.
TEST_F(SettingsPage, StylesFollowTheColourVariablesAndRules) {
  start();
  page.eval("document.querySelectorAll('details').forEach(d => d.open = true)");
  const StyleCase styles[] = {
      {"body", "background-color", "rgb(246, 248, 251)"},
      {"body", "color", "rgb(15, 23, 42)"},
      {"body", "font-size", "14px"},
      {"body", "padding-top", "20px"},
      {"body", "margin-top", "0px"},
      {"body", "font-family", "\"Segoe UI\", -apple-system, \"Helvetica Neue\", Arial, sans-serif"},
      {"h1", "font-size", "18px"},
      {"h1", "margin-bottom", "16px"},
      {".card", "background-color", "rgb(255, 255, 255)"},
      {".card", "border-top", "1px solid rgb(226, 232, 240)"},
      {".card", "border-top-left-radius", "10px"},
      {".card", "padding-left", "16px"},
      {".card", "margin-bottom", "14px"},
      {".card h2", "font-size", "14px"},
      {"label", "color", "rgb(100, 116, 139)"},
      {"label", "font-size", "12px"},
      {"label", "display", "block"},
      {"#apiKey", "direction", "ltr"},
      {"#apiKey", "text-align", "left"},
      {"#apiBase", "border-top-left-radius", "8px"},
      {"#apiBase", "font-size", "13px"},
      {"#save", "background-color", "rgb(37, 99, 235)"},
      {"#save", "color", "rgb(255, 255, 255)"},
      {"#save", "cursor", "pointer"},
      {"#save", "padding-left", "14px"},
      {"#addFolder", "background-color", "rgb(238, 242, 247)"},
      {"#addFolder", "color", "rgb(15, 23, 42)"},
      {"#deleteKey", "background-color", "rgb(254, 226, 226)"},
      {"#deleteKey", "color", "rgb(220, 38, 38)"},
      {".save-bar", "display", "flex"},
      {".save-bar", "margin-top", "8px"},
      {"ul.folders", "list-style-type", "none"},
      {"ul.folders li", "direction", "ltr"},
      {"ul.folders li", "justify-content", "space-between"},
      {"ul.folders li", "font-size", "12px"},
      {".activity", "max-height", "180px"},
      {".activity", "overflow-y", "auto"},
      {".activity", "font-size", "11px"},
      {"summary", "color", "rgb(100, 116, 139)"},
      {".status", "font-size", "12px"},
  };
  // The message names the selector and the property so a failing row of the table can be found.
  for (const StyleCase& s : styles) {
    EXPECT_EQ(page.eval(computed(s.selector, s.property)), s.value)
        << s.selector << " " << s.property;
  }
  // The pasted-key field grows beside its button.
  EXPECT_EQ(page.eval(computed("#apiKey", "flex-grow")), "1");
}

// Both reads go out at load, before any answer, and a single repeating timer is due at 5000 ms.
// advance(4999) fires nothing and advance(1) reaches 5000, sending a third call.
TEST_F(SettingsPage, StartsBothReadsAtOnceAndRefreshesTheActivityEveryFiveSeconds) {
  EXPECT_EQ(calls(), json({{{"cmd", "get_settings"}, {"args", nullptr}},
                           {{"cmd", "get_recent_activity"}, {"args", nullptr}}}));
  EXPECT_EQ(page.eval("__stub.timers()"), json({{{"at", 5000}, {"every", 5000}}}));
  start();
  page.eval("__stub.advance(4999)");
  EXPECT_EQ(page.commands().size(), 2u);
  page.eval("__stub.advance(1)");
  EXPECT_EQ(page.commands().back(), "get_recent_activity");
  page.answer("get_recent_activity", true, json::array());
  // 10000 more ms pass 10000 and 15000, two more refreshes: 2 + 1 + 2 = 5 calls. Both new ones
  // stay pending, so a refresh doesn't wait for the previous answer.
  page.eval("__stub.advance(10000)");
  EXPECT_EQ(page.commands().size(), 5u);
  EXPECT_EQ(page.eval("__stub.pendingCommands()"),
            json({"get_recent_activity", "get_recent_activity"}));
}

// Each case reloads the page and answers only get_settings. autostart is set to the opposite of
// has_api_key, so the checkbox is shown to follow the read value and not the key state.
TEST_F(SettingsPage, ShowsTheReadSettingsAndTheKeyStatus) {
  struct Case {
    bool has_key;
    const char* text;
    const char* cls;
    const char* colour;
  };
  const Case cases[] = {
      {false, "✗ לא מחובר — ההעלאות מושבתות", "status err", "rgb(220, 38, 38)"},
      {true, "✓ המחשב מחובר לחשבון", "status ok", "rgb(22, 163, 74)"},
  };
  auto& view = page;
  for (const Case& c : cases) {
    view.reload();
    json settings = kSettings;
    settings["has_api_key"] = c.has_key;
    settings["autostart"] = !c.has_key;
    view.answer("get_settings", true, settings);
    EXPECT_EQ(view.eval(summary("keyStatus")), json({{"text", c.text},
                                                     {"cls", c.cls},
                                                     {"own_display", ""},
                                                     {"shown", true},
                                                     {"disabled", false}}));
    EXPECT_EQ(view.eval(computed("#keyStatus", "color")), c.colour);
    // Connected hides the pair button and shows disconnect through the inline display; not
    // connected does the reverse and leaves the pair button's inline display empty.
    EXPECT_EQ(view.eval(element("pairBtn") + ".style.display"), c.has_key ? "none" : "");
    EXPECT_EQ(view.eval(element("deleteKey") + ".style.display"), c.has_key ? "" : "none");
    EXPECT_EQ(view.eval("['apiBase', 'apiKeyHeader', 'uploadField'].map(id => "
                        "document.getElementById(id).value)"),
              json({"https://app.vandrel.io", "authorization", "files"}));
    EXPECT_EQ(view.eval(element("autostart") + ".checked"), !c.has_key);
  }
  // A fresh load answered with the defaults lists both folders, each with a remove button of class
  // danger.
  page.reload();
  start();
  EXPECT_EQ(folder_rows(), json({{"/home/u/Inbox", 2, ""}, {"/home/u/Scans", 2, ""}}));
  EXPECT_EQ(page.eval("[...document.querySelectorAll('#folders li button')].map(b => "
                      "[b.textContent, b.className])"),
            json::parse(R"([["הסר", "danger"], ["הסר", "danger"]])"));
}

TEST_F(SettingsPage, NoFoldersShowsThePlaceholderRow) {
  auto& view = page;
  // A missing watch_folders key and an empty array both give one placeholder row with no child
  // elements, right to left both inline and in the computed style.
  for (const json& folders : {json(nullptr), json::array()}) {
    view.reload();
    json settings = kSettings;
    if (folders.is_null()) {
      settings.erase("watch_folders");
    } else {
      settings["watch_folders"] = folders;
    }
    view.answer("get_settings", true, settings);
    EXPECT_EQ(view.eval("[...document.querySelectorAll('#folders li')].map(li => [li.textContent, "
                        "li.children.length, li.style.direction, getComputedStyle(li).direction])"),
              json({{"לא נבחרה תיקייה עדיין", 0, "rtl", "rtl"}}));
  }
}

// Before get_settings is answered, save sends nothing, and add asks pick_folder but its answer
// adds no row.
TEST_F(SettingsPage, BeforeTheSettingsAreReadSavingAndAddingDoNothing) {
  page.eval(click("save"));
  page.eval(click("addFolder"));
  page.answer("pick_folder", true, "/home/u/New");
  EXPECT_EQ(page.commands(),
            (std::vector<std::string>{"get_settings", "get_recent_activity", "pick_folder"}));
  EXPECT_EQ(page.eval("document.querySelectorAll('#folders li').length"), 0);
  EXPECT_EQ(page.eval(element("saveStatus") + ".textContent"), "");
  // A failed read leaves the page as it started.
  page.answer("get_settings", false, "broken");
  // After the refused read, save still sends nothing (3 calls stay 3), the key status stays empty
  // and the pair button stays visible.
  page.eval(click("save"));
  EXPECT_EQ(page.commands().size(), 3u);
  EXPECT_EQ(page.eval(summary("keyStatus")).at("text"), "");
  EXPECT_EQ(page.eval(element("pairBtn") + ".offsetParent !== null"), true);
}

// While start_pairing is pending, the pair button is disabled and relabelled and the status has no
// ok or err class. A refusal shows the error text after a prefix and restores the button. A
// success with any value, here "laptop", shows connected and hides the button.
TEST_F(SettingsPage, PairingWaitsInTheBrowserThenShowsItsOutcome) {
  start();
  page.eval(click("pairBtn"));
  EXPECT_EQ(last_call(), json({{"cmd", "start_pairing"}, {"args", nullptr}}));
  EXPECT_EQ(page.eval(summary("pairBtn")).at("disabled"), true);
  EXPECT_EQ(page.eval(summary("pairBtn")).at("text"), "ממתין לאישור בדפדפן…");
  EXPECT_EQ(page.eval(summary("keyStatus")).at("text"),
            "נפתח דפדפן — התחבר ואשר את המחשב (עד 5 דקות)");
  EXPECT_EQ(page.eval(summary("keyStatus")).at("cls"), "status");
  // No rule styles a disabled button: it keeps its blue.
  EXPECT_EQ(page.eval(computed("#pairBtn", "background-color")), "rgb(37, 99, 235)");

  page.answer("start_pairing", false, "פג הזמן — האישור בדפדפן לא הושלם תוך 5 דקות");
  EXPECT_EQ(page.eval(summary("keyStatus")).at("text"),
            "שגיאה: פג הזמן — האישור בדפדפן לא הושלם תוך 5 דקות");
  EXPECT_EQ(page.eval(summary("keyStatus")).at("cls"), "status err");
  EXPECT_EQ(page.eval(summary("pairBtn")).at("disabled"), false);
  EXPECT_EQ(page.eval(summary("pairBtn")).at("text"), "🔐 התחבר וחבר את המחשב הזה");
  EXPECT_EQ(page.eval(element("deleteKey") + ".style.display"), "none");

  page.eval(click("pairBtn"));
  page.answer("start_pairing", true, "laptop");
  EXPECT_EQ(page.eval(summary("keyStatus")).at("text"), "✓ המחשב מחובר לחשבון");
  EXPECT_EQ(page.eval(summary("pairBtn")), json({{"text", "🔐 התחבר וחבר את המחשב הזה"},
                                                 {"cls", ""},
                                                 {"own_display", "none"},
                                                 {"shown", false},
                                                 {"disabled", false}}));
  EXPECT_EQ(page.eval(element("deleteKey") + ".style.display"), "");
}

// The key is sent untrimmed in args.key. An accepted key clears the field and shows ok; a refused
// one keeps the field's text and shows err, while disconnect stays shown from the earlier success.
TEST_F(SettingsPage, APastedKeyIsSentAsTypedAndARefusalKeepsIt) {
  start();
  page.eval(element("apiKey") + ".value = '  key-123  '");
  page.eval(click("saveKey"));
  EXPECT_EQ(last_call(), json({{"cmd", "save_api_key"}, {"args", {{"key", "  key-123  "}}}}));
  page.answer("save_api_key", true, nullptr);
  EXPECT_EQ(page.eval(element("apiKey") + ".value"), "");
  EXPECT_EQ(page.eval(summary("keyStatus")).at("cls"), "status ok");

  page.eval(element("apiKey") + ".value = '   '");
  page.eval(click("saveKey"));
  EXPECT_EQ(last_call().at("args"), json({{"key", "   "}}));
  page.answer("save_api_key", false, "המפתח ריק");
  EXPECT_EQ(page.eval(summary("keyStatus")).at("text"), "שגיאה: המפתח ריק");
  EXPECT_EQ(page.eval(summary("keyStatus")).at("cls"), "status err");
  EXPECT_EQ(page.eval(element("apiKey") + ".value"), "   ");
  EXPECT_EQ(page.eval(element("deleteKey") + ".style.display"), "");
}

// Starts connected. A refused delete_api_key leaves both the status and the disconnect button as
// they were; an accepted one switches to not connected, showing pair and hiding disconnect.
TEST_F(SettingsPage, DisconnectingShowsNotConnectedAndAFailureChangesNothing) {
  json connected = kSettings;
  connected["has_api_key"] = true;
  start(connected);
  page.eval(click("deleteKey"));
  page.answer("delete_api_key", false, "No matching entry found in secure storage");
  EXPECT_EQ(page.eval(summary("keyStatus")).at("text"), "✓ המחשב מחובר לחשבון");
  EXPECT_EQ(page.eval(element("deleteKey") + ".style.display"), "");
  page.eval(click("deleteKey"));
  EXPECT_EQ(last_call(), json({{"cmd", "delete_api_key"}, {"args", nullptr}}));
  page.answer("delete_api_key", true, nullptr);
  EXPECT_EQ(page.eval(summary("keyStatus")).at("text"), "✗ לא מחובר — ההעלאות מושבתות");
  EXPECT_EQ(page.eval(element("pairBtn") + ".style.display"), "");
  EXPECT_EQ(page.eval(element("deleteKey") + ".style.display"), "none");
}

TEST_F(SettingsPage, FoldersAreAddedOnceRemovedLocallyAndSavedWhole) {
  start();
  struct Pick {
    json answer;
    std::size_t rows_after;
  };
  const Pick picks[] = {
      {"/home/u/New", 3}, {"/home/u/Inbox", 3}, {"/home/u/inbox", 4}, {nullptr, 4}, {"", 4},
  };
  // Each pick clicks add, then answers pick_folder. A new path adds a row (3), the same path again
  // adds none, a path differing only in case adds one (4), and null and "" add nothing.
  for (const Pick& pick : picks) {
    page.eval(click("addFolder"));
    page.answer("pick_folder", true, pick.answer);
    EXPECT_EQ(folder_rows().size(), pick.rows_after) << pick.answer;
  }
  EXPECT_EQ(folder_rows(), json({{"/home/u/Inbox", 2, ""},
                                 {"/home/u/Scans", 2, ""},
                                 {"/home/u/New", 2, ""},
                                 {"/home/u/inbox", 2, ""}}));
  std::size_t sent = page.commands().size();
  // Remove the second row, then all the others.
  page.eval("document.querySelectorAll('#folders li button')[1].click()");
  EXPECT_EQ(folder_rows()[1][0], "/home/u/New");
  for (int i = 0; i < 3; ++i) page.eval("document.querySelector('#folders li button').click()");
  EXPECT_EQ(folder_rows(), json({{"לא נבחרה תיקייה עדיין", 0, "rtl"}}));
  // Removing only changes the list on the page; nothing goes over the bridge until save.
  EXPECT_EQ(page.commands().size(), sent) << "removing sends nothing";

  page.eval(click("addFolder"));
  // Save sends the whole list as it stands: here the single folder added after every earlier one
  // was removed.
  page.answer("pick_folder", true, "C:\\Docs");
  page.eval(click("save"));
  EXPECT_EQ(last_call().at("args").at("cfg").at("watch_folders"), json({"C:\\Docs"}));
}

// The sent fields are trimmed but the inputs keep what was typed; an empty upload field goes out
// as "", and the click turns autostart from true to false.
TEST_F(SettingsPage, SavingSendsTrimmedFieldsAndClearsItsNoticeAfterTwoAndAHalfSeconds) {
  start();
  page.eval(element("apiBase") + ".value = '  https://other.example/ \\t'");
  page.eval(element("apiKeyHeader") + ".value = '\\tX-Api-Key '");
  page.eval(element("uploadField") + ".value = ''");
  page.eval(click("autostart"));
  page.eval(click("save"));
  json sent = last_call();
  EXPECT_EQ(sent.at("cmd"), "save_settings");
  // Comparing dumps makes key order count as well as values.
  EXPECT_EQ(sent.at("args").dump(),
            json::parse(R"({"cfg":{"api_base":"https://other.example/","api_key_header":"X-Api-Key",
              "upload_field":"","watch_folders":["/home/u/Inbox","/home/u/Scans"],
              "autostart":false}})")
                .dump());
  // The object keeps the fields in their order.
  EXPECT_EQ(page.eval("JSON.stringify(Object.keys(__stub.calls.at(-1).args.cfg))"),
            R"(["api_base","api_key_header","upload_field","watch_folders","autostart"])");
  EXPECT_EQ(page.eval(element("apiBase") + ".value"), "  https://other.example/ \t");

  page.answer("save_settings", true, nullptr);
  EXPECT_EQ(page.eval(summary("saveStatus")).at("text"), "✓ נשמר");
  EXPECT_EQ(page.eval(summary("saveStatus")).at("cls"), "status ok");
  EXPECT_EQ(page.eval(computed("#saveStatus", "color")), "rgb(22, 163, 74)");
  // The ok notice lasts through 2499 ms and is cleared at 2500; the text empties but the class
  // stays "status ok".
  page.eval("__stub.advance(2499)");
  EXPECT_EQ(page.eval(summary("saveStatus")).at("text"), "✓ נשמר");
  page.eval("__stub.advance(1)");
  EXPECT_EQ(page.eval(summary("saveStatus")).at("text"), "");
  EXPECT_EQ(page.eval(summary("saveStatus")).at("cls"), "status ok");

  page.eval(click("save"));
  // A refused save shows the error after a prefix and status err, and no timer clears it, even 10
  // s later.
  page.answer("save_settings", false, "Permission denied (os error 13)");
  EXPECT_EQ(page.eval(summary("saveStatus")).at("text"), "שגיאה: Permission denied (os error 13)");
  EXPECT_EQ(page.eval(summary("saveStatus")).at("cls"), "status err");
  page.eval("__stub.advance(10000)");
  EXPECT_EQ(page.eval(summary("saveStatus")).at("text"), "שגיאה: Permission denied (os error 13)");
  // cfg keeps the values read from the form.
  page.eval(click("save"));
  // A later save reads the form again, so the header typed earlier is sent trimmed again.
  EXPECT_EQ(last_call().at("args").at("cfg").at("api_key_header"), "X-Api-Key");
}

// Covers known labels, unknown events shown by their raw name, a missing ts or path, Windows and
// POSIX separators, a path list, a trailing slash, markup in fields, and an event named toString.
TEST_F(SettingsPage, ActivityRowsShowTimeLabelAndFileNameAsPlainText) {
  json activity = json::array({
      {{"ts", "2025-03-07T14:05:09.250+00:00"},
       {"event", "uploaded"},
       {"path", "C:\\Inbox\\bill.pdf"},
       {"document_id", "d1"}},
      {{"ts", "2025-03-07T14:04:00+00:00"}, {"event", "upload_failed"}, {"path", "/in/a.png"}},
      {{"ts", "2025-03-07T14:03:00+00:00"}, {"event", "read_error"}, {"path", "/in/"}},
      {{"ts", "2025-03-07T14:02:00+00:00"}, {"event", "watcher_error"}, {"path", "/a, /b/c"}},
      {{"ts", "2025-03-07T14:01:00+00:00"}, {"event", "window_login_failed"}, {"path", ""}},
      {{"ts", "x"}, {"event", "uploaded_duplicate"}, {"path", "b.pdf"}},
      {{"event", "retry"}, {"path", "c.pdf"}},
      {{"ts", "2025-03-07T14:00:00+00:00"}, {"event", "back_online"}, {"path", ""}},
      {{"ts", "2025-03-07T13:59:00+00:00"},
       {"event", "watcher_started"},
       {"path", "/x/In, /y/Scans"}},
      {{"ts", "2025-03-07T13:58:00+00:00"}, {"event", "skipped_duplicate"}},
      {{"ts", "2025-03-07T13:57:00+00:00"}, {"event", "no_api_key"}, {"path", "n.pdf"}},
      {{"ts", "2025-03-07T13:56:00+00:00"}, {"event", "paired"}, {"path", "<b>x.pdf"}},
      {{"ts", "2025-03-07T13:55:00+00:00"},
       {"event", "<img src=x onerror=alert(1)>"},
       {"path", "a&amp;<i>.pdf"}},
      {{"ts", "2025-03-07T13:54:00+00:00"}, {"event", "toString"}, {"path", "t"}},
  });
  start(kSettings, activity);
  // Each row is time, two spaces, label, two spaces, file name. The time drops fractions and
  // offset ("14:05:09.250+00:00" gives "14:05:09"), keeps "x" as it is and is empty when missing.
  // The name is whatever follows the last separator: "/a, /b/c" gives "c", "/in/" gives "". In
  // these rows, uploaded gets ok and each event containing "fail" or "error" gets err; toString
  // shows by name, so no inherited object property is used as a label.
  EXPECT_EQ(rows(),
            (Rows{{"2025-03-07T14:05:09  הועלה  bill.pdf", "ok"},
                  {"2025-03-07T14:04:00  נכשל  a.png", "err"},
                  {"2025-03-07T14:03:00  שגיאת קריאה  ", "err"},
                  {"2025-03-07T14:02:00  שגיאת מעקב  c", "err"},
                  {"2025-03-07T14:01:00  window_login_failed  ", "err"},
                  {"x  כבר קיים  b.pdf", ""},
                  {"  ניסיון חוזר  c.pdf", ""},
                  {"2025-03-07T14:00:00  back_online  ", ""},
                  {"2025-03-07T13:59:00  מעקב הופעל  Scans", ""},
                  {"2025-03-07T13:58:00  כפול — דולג  ", ""},
                  {"2025-03-07T13:57:00  אין מפתח  n.pdf", ""},
                  {"2025-03-07T13:56:00  paired  <b>x.pdf", ""},
                  // "onerror" holds "error".
                  {"2025-03-07T13:55:00  <img src=x onerror=alert(1)>  a&amp;<i>.pdf", "err"},
                  {"2025-03-07T13:54:00  toString  t", ""}}));
  // Markup stays text: no element inside any row.
  EXPECT_EQ(page.eval("document.querySelectorAll('#activity > div *').length"), 0);
  // Row colours reuse the ok and err colours of the status line.
  EXPECT_EQ(page.eval(computed(".activity div.ok", "color")), "rgb(22, 163, 74)");
  EXPECT_EQ(page.eval(computed(".activity div.err", "color")), "rgb(220, 38, 38)");
  EXPECT_EQ(page.eval(computed(".activity div", "direction")), "ltr");
  EXPECT_EQ(page.eval(computed(".activity div", "font-family")),
            "ui-monospace, Consolas, monospace");
  EXPECT_EQ(page.eval(computed(".activity div", "border-bottom")), "1px solid rgb(226, 232, 240)");
  // Fourteen rows overflow the 180 px limit, so the box scrolls instead of growing.
  EXPECT_EQ(page.eval("document.getElementById('activity').scrollHeight > 180 && "
                      "document.getElementById('activity').clientHeight <= 180"),
            true);
}

TEST_F(SettingsPage, ActivityRefreshesReplaceTheBoxAndFailuresKeepIt) {
  start(kSettings, json::array());
  // An empty list shows a placeholder text with no div rows.
  EXPECT_EQ(page.eval(element("activity") + ".textContent"), "אין פעילות עדיין");
  EXPECT_EQ(rows().size(), 0u);

  // Two overlapping refreshes: the answer that arrives last is what shows.
  page.eval("__stub.advance(10000)");
  json older =
      json::array({{{"ts", "2025-01-01T00:00:00+00:00"}, {"event", "retry"}, {"path", "old"}}});
  json newer =
      json::array({{{"ts", "2025-01-02T00:00:00+00:00"}, {"event", "retry"}, {"path", "new"}}});
  // The newer list is answered first and the older last, and the older one is what shows: the page
  // draws whichever answer arrives last, without comparing timestamps or request order.
  page.eval("__stub.answer('get_recent_activity', true, " + newer.dump() + ")");
  page.eval("__stub.answer('get_recent_activity', true, " + older.dump() + ")");
  EXPECT_EQ(rows(), (Rows{{"2025-01-01T00:00:00  ניסיון חוזר  old", ""}}));

  page.eval("__stub.advance(5000)");
  // A refused refresh keeps the row from before.
  page.answer("get_recent_activity", false, "broken");
  EXPECT_EQ(rows().size(), 1u);

  // An item without a text event ends the drawing there.
  json broken =
      json::array({{{"ts", "2025-01-03T00:00:00+00:00"}, {"event", "uploaded"}, {"path", "a"}},
                   {{"ts", "2025-01-03T00:00:00+00:00"}, {"path", "b"}},
                   {{"ts", "2025-01-03T00:00:00+00:00"}, {"event", "uploaded"}, {"path", "c"}}});
  page.eval("__stub.advance(5000)");
  // The second item has no event, so only the first row is drawn and the third never is.
  page.answer("get_recent_activity", true, broken);
  EXPECT_EQ(rows(), (Rows{{"2025-01-03T00:00:00  הועלה  a", "ok"}}));
  // Even after that answer, the timer fires again 5000 ms later.
  page.eval("__stub.advance(5000)");
  EXPECT_EQ(page.eval("__stub.pendingCommands()"), json({"get_recent_activity"}))
      << "the timer goes on";
}

}  // namespace
}  // namespace vandrel
