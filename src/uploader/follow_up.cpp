#include "uploader/follow_up.h"

#include <memory>

#include "app/app.h"
#include "config/config.h"
#include "credentials/api_key_store.h"
#include "net/http_client.h"
#include "runtime/clock.h"
#include "uploader/document_address.h"
#include "uploader/document_details.h"
#include "uploader/notify.h"

namespace vandrel {

void follow_up_document(App& app, std::string document_id, std::string file_name) {
  const auto key = read_api_key(app);
  if (!key) return;
  const std::string url = document_url(load_config(app).api_base, document_id);
  auto built = app.build_http_client(kFollowUpTimeout);
  if (!built) return;  // silent, like every other failure here
  const std::unique_ptr<HttpClient> client = std::move(built).value();

  for (const auto wait : kFollowUpWaits) {
    app.clock().sleep_for(wait);
    auto result = client->get(url, {{"authorization", "Bearer " + *key}});
    const auto* answer = std::get_if<HttpResponse>(&result);
    if (!answer) continue;
    if (answer->status == 401 || answer->status == 403) return;
    // Whatever the status, an answer that carries an amount is believed.
    const auto details = read_document_details(answer->body);
    if (!details) continue;
    notify_user(app, kReceivedTitle, file_name + ": " + document_line(*details));
    return;
  }
}

}  // namespace vandrel
