#include "pairing/pair_with_browser.h"

#include "app/app.h"
#include "config/config.h"
#include "config/service_address.h"
#include "net/url.h"
#include "pairing/code_exchange.h"
#include "pairing/main_thread.h"
#include "pairing/pairing_server.h"
#include "platform/shell.h"
#include "util/query_encoding.h"

namespace vandrel {

std::string pairing_page_address(const std::string& base, uint16_t port,
                                 const std::string& device_name) {
  return base + std::string(kPairingPagePath) + "?port=" + std::to_string(port) +
         "&device=" + encode_query_value(device_name);
}

Result<std::string> pair_with_browser(App& app, const std::function<std::string()>& device_name) {
  const std::string base = base_address(load_config(app).api_base);
  auto listener = LoopbackListener::bind();
  if (!listener) return make_error(listener.error());
  auto port = listener->local_port();
  if (!port) return make_error(port.error());

  PairingRun run{
      .base = base, .listener = std::move(*listener), .port = *port, .device_name = device_name()};
  const std::string page = pairing_page_address(run.base, run.port, run.device_name);
  // The browser would make an address of a page that is none ("http:" followed by
  // "/desktop/pair" names the host "desktop"), so such a page is not opened.
  if (!parse_url(page)) return make_error("failed to open browser: not a web address");
  // The five minutes count from the moment the browser is asked to open the page.
  run.deadline = app.clock().now() + kPairingDeadline;
  // The shell is used from its main thread only; the run waits for the opener's answer.
  Shell& shell = app.shell();
  const Status opened = run_on_main<Status>(shell, [&shell, &page] {
                          return shell.open_url(page);
                        }).value_or(make_error("the event loop has ended"));
  if (!opened) return make_error("failed to open browser: " + opened.error());
  auto code = wait_for_pairing_code(app, run);
  if (!code) return make_error(code.error());
  // The listener stays open, accepting nothing, until the exchange is over.
  return exchange_pairing_code(app, run.base, *code, run.device_name);
}

}  // namespace vandrel
