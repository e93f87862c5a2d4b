#include "uploader/follow_up.h"

#include <cstddef>
#include <memory>
#include <utility>

#include "app/app.h"
#include "config/config.h"
#include "credentials/api_key_store.h"
#include "net/http_client.h"
#include "runtime/scheduler.h"
#include "uploader/document_address.h"
#include "uploader/document_details.h"
#include "uploader/notify.h"

namespace vandrel {

namespace {

// What a follow-up holds between its steps.
struct FollowUp {
  App* app;
  std::string file_name;
  std::string key;
  std::string url;
  size_t asked = 0;  // requests made
};

// One request; whether the follow-up goes on.
bool ask(const FollowUp& follow_up) {
  App& app = *follow_up.app;
  // A client of its own for each request, so that none is held through the waits.
  auto client = app.build_http_client(kFollowUpTimeout);
  if (!client) return false;  // silent, like every other failure here
  const auto result =
      client.value()->get(follow_up.url, {{"authorization", "Bearer " + follow_up.key}});
  const auto* answer = std::get_if<HttpResponse>(&result);
  if (!answer) return true;
  if (answer->status == 401 || answer->status == 403) return false;
  // Whatever the status, an answer that carries an amount is believed.
  const auto details = read_document_details(answer->body);
  if (!details) return true;
  notify_user(app, kReceivedTitle, follow_up.file_name + ": " + document_line(*details));
  return false;
}

// Schedules the next request after its wait, or ends after the last one.
void wait_and_ask(FollowUp follow_up) {
  if (follow_up.asked == kFollowUpWaits.size()) return;
  Scheduler& scheduler = follow_up.app->scheduler();
  const auto wait = kFollowUpWaits[follow_up.asked];
  scheduler.run_after(wait, [follow_up = std::move(follow_up)]() mutable {
    ++follow_up.asked;
    if (ask(follow_up)) wait_and_ask(std::move(follow_up));
  });
}

}  // namespace

void follow_up_document(App& app, std::string document_id, std::string file_name) {
  // The key and the settings are read on the pool, not on the caller's thread.
  app.scheduler().run_after(Clock::Duration::zero(), [&app, id = std::move(document_id),
                                                      name = std::move(file_name)]() mutable {
    auto key = read_api_key(app);
    if (!key) return;
    wait_and_ask(FollowUp{.app = &app,
                          .file_name = std::move(name),
                          .key = std::move(*key),
                          .url = document_url(load_config(app).api_base, id)});
  });
}

}  // namespace vandrel
