#include "fake_service/web_application.h"

#include <string>

namespace vandrel::test {

namespace {

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body>" + body + "</body></html>";
}

FakeAnswer html(const std::string& title, const std::string& body) {
  return FakeAnswer::text(200, page(title, body), "text/html; charset=utf-8");
}

}  // namespace

void serve_web_application(FakeService& service) {
  service.set_default("/", html("Vandrel web", "<h1>Documents</h1>"));
  service.set_default("/login", html("Vandrel web — sign in", "<h1>Sign in</h1>"));
  // Any token is taken: the test reads the token that the program sent from the recorded request.
  FakeAnswer login = FakeAnswer::text(302, "", "text/plain");
  login.headers.emplace_back("set-cookie",
                             std::string(kSessionCookie) + "=session-1; Path=/; HttpOnly");
  login.headers.emplace_back("location", "/");
  service.set_default("/desktop/login", login);
}

void serve_signing_out_application(FakeService& service) {
  service.set_default("/signed-out", FakeAnswer::json(404, {{"signed_out", false}}));
  service.set_default("/", html("Vandrel web",
                                "<h1>Documents</h1><script>"
                                "setInterval(async () => {"
                                "  const answer = await fetch('/signed-out');"
                                "  if (answer.ok) location.href = '/login';"
                                "}, 200);</script>"));
}

void sign_out_user(FakeService& service) {
  service.set_default("/signed-out", FakeAnswer::json(200, {{"signed_out", true}}));
}

void serve_steered_application(
    FakeService& service, const std::vector<std::pair<std::string, std::string>>& extra_pages) {
  service.set_default("/steer", FakeAnswer::json(404, {{"url", nullptr}}));
  const std::string steered =
      "<script>if (window.top === window) setInterval(async () => {"
      "  const answer = await fetch('/steer');"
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
    FakeAnswer bounce = FakeAnswer::text(302, "", "text/plain");
    bounce.headers.emplace_back("location", target);
    site.set_default(path + "-bounce", bounce);
    body = "<script>location.href = '" + path + "-bounce';</script>";
  }
  site.set_default(path, html("Another site", body));
}

}  // namespace vandrel::test
