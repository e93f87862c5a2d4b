// The onboarding page in the real engine, its bridge stubbed.

#include <gdk/gdkkeysyms.h>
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

// The sub-text of the welcome view, which the load test compares in full.
const char* const kWelcomeSub =
    "חיבור חד-פעמי בלחיצה אחת: נפתח הדפדפן שלך, מתחברים כרגיל, מאשרים את המחשב — ומכאן הכל "
    "אוטומטי.";

// Fixture that loads the onboarding page at 520 by 560 with a stubbed bridge. __stub.calls records
// each command sent, answer() resolves or rejects the pending call for a command, and commands()
// lists the names sent so far.
class OnboardingPage : public testing::Test {
 protected:
  // What each element shows: check mark, title, sub-text, button, status line, folder box.
  json view() {
    // folder is null while CSS hides the box, so its text counts only once it is shown. button
    // pairs the label with the disabled flag, and status pairs the text with the class.
    return page.eval(
        "(() => { const $ = (id) => document.getElementById(id); const shown = (e) => "
        "getComputedStyle(e).display !== 'none'; return {check: shown($('check')), title: "
        "$('title').textContent, sub: $('sub').textContent, button: [$('go').textContent, "
        "$('go').disabled], status: [$('status').textContent, $('status').className], folder: "
        "shown($('folder')) ? $('folder').textContent : null}; })()");
  }

  test::PageView page{{.path = "/onboarding.html", .width = 520, .height = 560}};
};

// Checks the page's fixed structure: standards mode, a Hebrew right-to-left document in UTF-8, the
// head, and the order of elements in the card, followed by the starting view.
TEST_F(OnboardingPage, DocumentHasTheHeadBrandAndElements) {
  EXPECT_EQ(page.eval("document.compatMode"), "CSS1Compat");
  EXPECT_EQ(page.eval("[document.documentElement.lang, document.documentElement.dir, "
                      "document.characterSet, document.title]"),
            json({"he", "rtl", "UTF-8", "Vandrel"}));
  // The head order is fixed: one meta, the title, a preconnect link and a font stylesheet link,
  // then one inline style.
  EXPECT_EQ(page.eval("[...document.head.children].map(e => e.tagName)"),
            json({"META", "TITLE", "LINK", "LINK", "STYLE"}));
  EXPECT_EQ(page.eval("document.querySelector('link[rel=preconnect]').href"),
            "https://fonts.googleapis.com/");
  EXPECT_EQ(page.eval("new URL(document.querySelector('link[rel=stylesheet]').href).pathname + "
                      "new URL(document.querySelector('link[rel=stylesheet]').href).search"),
            "/css2?family=Assistant:wght@400;600&family=Rubik:wght@500;600&display=swap");
  // The body holds the card and one script, which comes last; the page has no other script.
  EXPECT_EQ(page.eval("[document.body.children.length, document.body.lastElementChild.tagName, "
                      "document.scripts.length]"),
            json({2, "SCRIPT", 1}));
  EXPECT_EQ(page.eval("[...document.querySelector('.card').children].map(e => [e.tagName, e.id, "
                      "e.className])"),
            json::parse(R"([["DIV","","brand"],["DIV","check","check"],["H1","title",""],
                          ["P","sub","sub"],["BUTTON","go","primary"],["DIV","status","status"],
                          ["DIV","folder","folder"],["BR","",""],["A","advanced","alt"]])"));
  // The brand mark has no title element, and its aria-hidden attribute is present but empty. Its
  // two paths are mirror halves either side of y = 50, at 46 and 54, with the sweep flags swapped.
  EXPECT_EQ(page.eval("(() => { const svg = document.querySelector('.brand svg'); return "
                      "[svg.getAttribute('viewBox'), svg.getAttribute('fill'), "
                      "svg.getAttribute('aria-hidden'), svg.querySelector('title'), "
                      "[...svg.querySelectorAll('path')].map(p => p.getAttribute('d'))]; })()"),
            json({"0 0 100 100",
                  "currentColor",
                  "",
                  nullptr,
                  {"M12 46 A38 38 0 0 1 88 46 L74 46 A24 24 0 0 0 26 46 Z",
                   "M12 54 A38 38 0 0 0 88 54 L74 54 A24 24 0 0 1 26 54 Z"}}));
  EXPECT_EQ(page.eval("document.querySelector('.brand .word').textContent"), "vandrel");
  EXPECT_EQ(page.eval(element("check") + ".textContent"), "✓");
  EXPECT_EQ(page.eval(element("advanced") + ".textContent"), "הגדרות מתקדמות");
  // The advanced link has no href, so it is not a navigation target; a later test shows Tab skips
  // it.
  EXPECT_EQ(page.eval(element("advanced") + ".hasAttribute('href')"), false);
  EXPECT_EQ(view(), json({{"check", false},
                          {"title", "ברוכים הבאים"},
                          {"sub", kWelcomeSub},
                          {"button", {"התחבר וחבר את המחשב הזה", false}},
                          {"status", {"", "status"}},
                          {"folder", nullptr}}));
  // Loading calls nothing and starts no timer.
  EXPECT_EQ(page.eval("__stub.calls.length"), 0);
  EXPECT_EQ(page.eval("__stub.timers().length"), 0);
}

// Each case is compared with getComputedStyle output, so values are in the engine's resolved form:
// colours as rgb(), radii and padding per side, and transitions listed once per property.
TEST_F(OnboardingPage, StylesFollowTheDesignTokens) {
  const StyleCase styles[] = {
      {"body", "background-color", "rgb(250, 248, 245)"},
      {"body", "color", "rgb(23, 23, 23)"},
      {"body", "display", "grid"},
      {"body", "padding-top", "28px"},
      {"body", "font-family",
       "Assistant, Heebo, \"Arial Hebrew\", \"Segoe UI\", Arial, sans-serif"},
      {"body", "-webkit-user-select", "none"},
      {".card", "background-color", "rgb(255, 255, 255)"},
      {".card", "border-top-left-radius", "16px"},
      {".card", "box-shadow", "rgba(0, 0, 0, 0.15) 0px 2px 6px 0px"},
      {".card", "padding-top", "44px"},
      {".card", "padding-left", "40px"},
      {".card", "padding-bottom", "36px"},
      {".card", "width", "430px"},
      {".card", "text-align", "center"},
      {".brand", "color", "rgb(22, 107, 104)"},
      {".brand", "margin-bottom", "26px"},
      {".brand svg", "width", "40px"},
      {".brand svg", "height", "40px"},
      {".brand .word", "font-family",
       "Rubik, Heebo, \"Arial Hebrew\", \"Segoe UI\", Arial, sans-serif"},
      {".brand .word", "font-weight", "600"},
      {".brand .word", "font-size", "26px"},
      {".brand .word", "letter-spacing", "0.2px"},
      {".brand .word", "direction", "ltr"},
      {"h1", "font-weight", "500"},
      {"h1", "font-size", "22px"},
      {"h1", "margin-bottom", "10px"},
      {".sub", "font-size", "15px"},
      {".sub", "color", "rgb(128, 128, 128)"},
      {".sub", "line-height", "24px"},
      {".sub", "margin-bottom", "30px"},
      {"button.primary", "background-color", "rgb(22, 107, 104)"},
      {"button.primary", "color", "rgb(255, 255, 255)"},
      {"button.primary", "border-top-left-radius", "12px"},
      {"button.primary", "padding-top", "13px"},
      {"button.primary", "padding-left", "24px"},
      {"button.primary", "font-size", "16px"},
      {"button.primary", "font-weight", "600"},
      {"button.primary", "cursor", "pointer"},
      {"button.primary", "width", "350px"},
      {"button.primary", "transition-duration", "0.18s, 0.18s"},
      {"button.primary", "transition-timing-function",
       "cubic-bezier(0.2, 0.8, 0.4, 1), cubic-bezier(0.2, 0.8, 0.4, 1)"},
      {".status", "margin-top", "16px"},
      {".status", "font-size", "13px"},
      {".status", "min-height", "20px"},
      {".status", "height", "20px"},
      {".status", "color", "rgb(128, 128, 128)"},
      {".folder", "display", "none"},
      {".folder", "background-color", "rgb(232, 240, 240)"},
      {".folder", "border-top", "1px solid rgb(171, 212, 204)"},
      {".folder", "font-size", "12.5px"},
      {".folder", "direction", "ltr"},
      {".folder", "word-break", "break-all"},
      {".check", "display", "none"},
      {".check", "border-top-left-radius", "50%"},
      {"a.alt", "color", "rgb(128, 128, 128)"},
      {"a.alt", "font-size", "12.5px"},
      {"a.alt", "display", "inline-block"},
      {"a.alt", "cursor", "pointer"},
      {"a.alt", "text-decoration-line", "underline"},
  };
  // The selector and property are printed so a failing row can be found.
  for (const StyleCase& s : styles) {
    EXPECT_EQ(page.eval(computed(s.selector, s.property)), s.value)
        << s.selector << " " << s.property;
  }
  // The card sits in the middle of the 520 x 560 window.
  json box = page.eval(
      "(() => { const r = document.querySelector('.card').getBoundingClientRect(); "
      "return [r.left, innerWidth - r.right, r.top, innerHeight - r.bottom]; })()");
  // The left and right gaps must match exactly. The top and bottom gaps may differ by one pixel of
  // rounding, and the top gap may not fall below the body's 28px top padding.
  EXPECT_EQ(box[0], box[1]);
  EXPECT_NEAR(box[2].get<double>(), box[3].get<double>(), 1.0);
  EXPECT_GE(box[2].get<double>(), 28.0);
}

// Success path: one click sends start_pairing. Its answer triggers complete_onboarding, whose
// answer switches to the connected view. In that view the button sends finish_onboarding.
TEST_F(OnboardingPage, ConnectingWaitsThenShowsTheConnectedViewAndOpensTheApplication) {
  page.eval(click("go"));
  EXPECT_EQ(page.eval("__stub.calls"), json({{{"cmd", "start_pairing"}, {"args", nullptr}}}));
  json waiting = view();
  EXPECT_EQ(waiting.at("button"), json({"ממתין לאישור בדפדפן…", true}));
  EXPECT_EQ(waiting.at("status"), json({"התחבר בדפדפן שנפתח ואשר את המחשב (עד 5 דקות)", "status"}));
  EXPECT_EQ(waiting.at("title"), "ברוכים הבאים");
  // Disabled: faded, default cursor, and clicks do nothing.
  EXPECT_EQ(page.eval(computed("#go", "opacity")), "0.65");
  EXPECT_EQ(page.eval(computed("#go", "cursor")), "default");
  EXPECT_EQ(page.eval(computed("#go", "transform")), "none");
  // A second click while waiting must not send another start_pairing.
  page.eval(click("go"));
  EXPECT_EQ(page.eval("__stub.calls.length"), 1);

  // Resolving the pairing sends complete_onboarding at once, and the button stays disabled until
  // that call resolves too.
  page.answer("start_pairing", true, "laptop");
  EXPECT_EQ(page.eval("__stub.calls.at(-1)"),
            json({{"cmd", "complete_onboarding"}, {"args", nullptr}}));
  EXPECT_EQ(view().at("button"), json({"ממתין לאישור בדפדפן…", true}));
  // The value complete_onboarding resolves with is the folder path shown in the box.
  page.answer("complete_onboarding", true, "/home/u/Desktop/Vandrel-Inbox");
  EXPECT_EQ(
      view(),
      json({{"check", true},
            {"title", "המחשב מחובר"},
            {"sub", "כל PDF או תמונה שתשים בתיקייה הזו יעלו לונדרל אוטומטית — גם כשהחלון סגור:"},
            {"button", {"פתח את Vandrel", false}},
            {"status", {"", "status"}},
            {"folder", "/home/u/Desktop/Vandrel-Inbox"}}));
  EXPECT_EQ(page.eval(computed("#check", "display")), "grid");
  EXPECT_EQ(page.eval(computed("#folder", "display")), "block");
  EXPECT_EQ(page.eval(computed("#folder", "color")), "rgb(22, 107, 104)");

  // In the connected view each click sends finish_onboarding, so two clicks give two calls.
  page.eval(click("go"));
  page.eval(click("go"));
  EXPECT_EQ(page.commands(), (std::vector<std::string>{"start_pairing", "complete_onboarding",
                                                       "finish_onboarding", "finish_onboarding"}));
}

// Each case fails at a different step. The error appears after a fixed prefix and the status gains
// the err class. The button is enabled again with a retry label, and the view stays at the welcome
// state with the check mark and folder hidden.
TEST_F(OnboardingPage, AFailureShowsTheErrorAndTheNextClickStartsOver) {
  struct Case {
    const char* failing;
    const char* error;
  };
  const Case cases[] = {
      {"start_pairing", "פג הזמן — האישור בדפדפן לא הושלם תוך 5 דקות"},
      {"complete_onboarding", "Permission denied (os error 13)"},
  };
  // reload gives each case a fresh page and a fresh stub.
  auto& fresh = page;
  for (const Case& c : cases) {
    fresh.reload();
    fresh.eval(click("go"));
    // To fail at completion, the pairing must succeed first.
    if (std::string(c.failing) == "complete_onboarding")
      fresh.answer("start_pairing", true, "paired");
    fresh.answer(c.failing, false, c.error);
    json failed = fresh.eval(
        "[document.getElementById('status').textContent, "
        "document.getElementById('status').className, "
        "document.getElementById('go').textContent, document.getElementById('go').disabled, "
        "document.getElementById('title').textContent, "
        "getComputedStyle(document.getElementById('check')).display, "
        "getComputedStyle(document.getElementById('folder')).display]");
    EXPECT_EQ(failed, json({std::string("שגיאה: ") + c.error, "status err", "נסה שוב", false,
                            "ברוכים הבאים", "none", "none"}))
        << c.failing;
    // The err class turns the status red; after a retry it goes back to the grey of .status.
    EXPECT_EQ(fresh.eval(computed("#status", "color")), "rgb(247, 122, 101)");

    // Again from the start: the pairing first, and the error colour goes.
    fresh.eval(click("go"));
    EXPECT_EQ(fresh.eval("__stub.calls.at(-1).cmd"), "start_pairing");
    EXPECT_EQ(fresh.eval(summary("status")).at("cls"), "status");
    EXPECT_EQ(fresh.eval(computed("#status", "color")), "rgb(128, 128, 128)");
  }
}

// The link sends open_settings_window both before and during the wait, and it leaves the waiting
// button untouched.
TEST_F(OnboardingPage, TheLinkOpensSettingsInEveryView) {
  page.eval(click("advanced"));
  page.eval(click("go"));
  page.eval(click("advanced"));
  EXPECT_EQ(page.commands(), (std::vector<std::string>{"open_settings_window", "start_pairing",
                                                       "open_settings_window"}));
  EXPECT_EQ(view().at("button"), json({"ממתין לאישור בדפדפן…", true}));
}

// Real key events through the engine: Tab focuses the button, the teal ring shows only for
// keyboard focus, and Enter starts pairing.
TEST_F(OnboardingPage, TheButtonTakesKeyboardFocusWithTheTealRing) {
  // No ring while the button has no focus.
  EXPECT_EQ(page.eval(computed("#go", "box-shadow")), "none");
  page.press_key(GDK_KEY_Tab);
  ASSERT_TRUE(page.wait_for("document.activeElement && document.activeElement.id === 'go'"));
  EXPECT_EQ(page.eval(element("go") + ".matches(':focus-visible')"), true);
  // The ring fades in over the button's 180 ms transition.
  EXPECT_TRUE(page.wait_for(computed("#go", "box-shadow") +
                            " === 'rgba(22, 107, 104, 0.35) 0px 0px 0px 3px'"));
  // The box-shadow ring takes the place of the default outline.
  EXPECT_EQ(page.eval(computed("#go", "outline-style")), "none");
  // The next Tab leaves the page's controls: the link is not among them.
  page.press_key(GDK_KEY_Tab);
  EXPECT_NE(page.eval("document.activeElement.id"), "advanced");
  // Enter on the focused button connects, as a click would.
  page.eval(element("go") + ".focus()");
  // Return is a real key event, so the stub call arrives asynchronously, which is why the test
  // waits for it.
  page.press_key(GDK_KEY_Return);
  ASSERT_TRUE(page.wait_for("__stub.calls.length === 1"));
  EXPECT_EQ(page.commands(), (std::vector<std::string>{"start_pairing"}));
}

// user-select none on the body means neither selectAll nor selecting the folder directly picks up
// any text.
TEST_F(OnboardingPage, NoTextCanBeSelectedAndALongPathWraps) {
  page.eval(click("go"));
  page.answer("start_pairing", true, "paired");
  // A 120-character segment with no spaces can fit only if break-all wraps it.
  std::string path = "/home/someone/" + std::string(120, 'x') + "/Vandrel-Inbox";
  page.answer("complete_onboarding", true, path);
  page.eval("document.execCommand('selectAll')");
  EXPECT_EQ(page.eval("String(getSelection())"), "");
  page.eval("getSelection().selectAllChildren(document.getElementById('folder'))");
  EXPECT_EQ(page.eval("String(getSelection())"), "");
  // No horizontal overflow, and a box taller than 40px shows the path has wrapped onto several
  // lines while staying left-to-right.
  json folder = page.eval(
      "(() => { const f = document.getElementById('folder'); return [f.textContent, "
      "f.scrollWidth <= f.clientWidth, f.getClientRects()[0].height > 40, "
      "getComputedStyle(f).direction]; })()");
  EXPECT_EQ(folder, json({path, true, true, "ltr"}));
}

}  // namespace
}  // namespace vandrel
