/*
 * Scripts the web application's pages on a FakeService by setting per-path default answers, each
 * an HTML page or a 302 redirect with extra headers. Pages that poll ask a control path every 200
 * ms, and only the status of that answer matters to them. Tests move a window on by changing that
 * answer: sign_out_user and let_frames_act set a new default, and steer_window queues a single
 * answer.
 */
#include "fake_service/web_application.h"

#include <string>

namespace vandrel::test {

namespace {

// Title and body go in as given, so the body may carry markup and scripts.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body>" + body + "</body></html>";
}

FakeAnswer html(const std::string& title, const std::string& body) {
  return FakeAnswer::text(200, page(title, body), "text/html; charset=utf-8");
}

FakeAnswer redirect(const std::string& location) {
  // The empty body only gives the 302 a Content-Type; the caller adds the location and any other
  // headers.
  FakeAnswer answer = FakeAnswer::text(302, "", "text/plain");
  answer.headers.emplace_back("location", location);
  return answer;
}

}  // namespace

void serve_web_application(FakeService& service) {
  service.set_default("/", html("Vandrel web", "<h1>Documents</h1>"));
  service.set_default("/login", html("Vandrel web — sign in", "<h1>Sign in</h1>"));
  serve_session_for(service, std::nullopt);
}

void serve_session_for(FakeService& service, std::optional<std::chrono::seconds> lifetime) {
  // Any token is taken: the test reads the token that the program sent from the recorded request.
  FakeAnswer login = redirect("/");
  // For example, a lifetime of 3600 s gives "next-auth.session-token=session-1; Path=/; HttpOnly;
  // Max-Age=3600". Without a lifetime there is no Max-Age, so the cookie lasts only for the
  // browsing session.
  std::string cookie = std::string(kSessionCookie) + "=session-1; Path=/; HttpOnly";
  if (lifetime) cookie += "; Max-Age=" + std::to_string(lifetime->count());
  login.headers.emplace_back("set-cookie", cookie);
  service.set_default("/desktop/login", login);
}

void serve_sign_out(FakeService& service) {
  FakeAnswer sign_out = redirect("/login");
  sign_out.headers.emplace_back("set-cookie",
                                std::string(kSessionCookie) + "=; Path=/; HttpOnly; Max-Age=0");
  service.set_default("/logout", sign_out);
}

void serve_approval_page(FakeService& service, const std::vector<std::string>& cookies) {
  FakeAnswer page = redirect("/desktop/approve?port={port}");
  for (const auto& cookie : cookies) page.headers.emplace_back("set-cookie", cookie);
  page.fills_from_query = true;
  service.set_default("/desktop/pair", page);
  FakeAnswer approval = redirect("http://127.0.0.1:{port}/pair?code=pair-code-1");
  approval.fills_from_query = true;
  service.set_default("/desktop/approve", approval);
}

void serve_signing_out_application(FakeService& service) {
  serve_sign_out(service);
  // The polling script checks only answer.ok, so this 404 keeps the page waiting until
  // sign_out_user sets a 200 default.
  service.set_default("/signed-out", FakeAnswer::json(404, {{"signed_out", false}}));
  service.set_default("/", html("Vandrel web",
                                "<h1>Documents</h1><script>"
                                "setInterval(async () => {"
                                "  const answer = await fetch('/signed-out');"
                                "  if (answer.ok) location.href = '/logout';"
                                "}, 200);</script>"));
}

void sign_out_user(FakeService& service) {
  service.set_default("/signed-out", FakeAnswer::json(200, {{"signed_out", true}}));
}

void serve_steered_application(
    FakeService& service, const std::vector<std::pair<std::string, std::string>>& extra_pages) {
  // The 404 default keeps every page polling. An answer queued by steer_window serves exactly one
  // ask, after which this default applies again.
  service.set_default("/steer", FakeAnswer::json(404, {{"url", nullptr}}));
  // The window.top check keeps the page from polling when it is shown inside a frame.
  const std::string steered =
      "<script>if (window.top === window) setInterval(async () => {"
      "  const answer = await fetch('/steer?from=' + location.pathname);"
      "  if (answer.ok) location.href = (await answer.json()).url;"
      "}, 200);</script>";
  service.set_default("/", html("Vandrel web", "<h1>Documents</h1>" + steered));
  service.set_default("/login", html("Vandrel web — sign in", "<h1>Sign in</h1>" + steered));
  for (const auto& [path, body] : extra_pages)
    service.set_default(path, html("Vandrel web", body + steered));
}

void steer_window(FakeService& service, const std::string& url) {
  service.enqueue("/steer", FakeAnswer::json(200, {{"url", url}}));
}

void serve_foreign_road(FakeService& site, const std::string& path, Road road,
                        const std::string& target) {
  std::string body;
  if (road == Road::kLink) {
    body = "<a id=\"go\" href=\"" + target +
           "\">sign in</a>"
           "<script>document.getElementById('go').click();</script>";
  } else if (road == Road::kScript) {
    body = "<script>location.href = '" + target + "';</script>";
  } else {
    // A redirect road is two steps: the page's script loads "path-bounce", and the server answers
    // that request with a 302 to the target.
    site.set_default(path + "-bounce", redirect(target));
    body = "<script>location.href = '" + path + "-bounce';</script>";
  }
  site.set_default(path, html("Another site", body));
}

void serve_cross_site_frame(FakeService& site, const std::string& path, const std::string& action) {
  // Makes the frame start out waiting, replacing any earlier let_frames_act(true) on this site.
  let_frames_act(site, false);
  site.set_default(path, html("Another site's frame",
                              "<script>const ask = setInterval(async () => {"
                              "  const answer = await fetch('/go');"
                              "  if (!answer.ok) return;"
                              "  clearInterval(ask);"
                              "  " +
                                  action +
                                  ";"
                                  "}, 200);</script>"));
}

void let_frames_act(FakeService& site, bool act) {
  // Asked across sites (a sandboxed frame's origin is opaque), so any origin may read it.
  FakeAnswer answer = FakeAnswer::json(act ? 200 : 404, {{"go", act}});
  answer.headers.emplace_back("access-control-allow-origin", "*");
  site.set_default("/go", answer);
}

}  // namespace vandrel::test
