/*
 * Words the tray tooltip from the UploadStatus counters on whichever thread calls
 * update_tray_tooltip, then posts the text to the main thread, where apply_tray_tooltip sets it.
 */
#include "ui/tray_status.h"

#include "app/app.h"
#include "app/shared_state.h"
#include "platform/shell.h"

namespace vandrel {

// Busy wins over the counts; with failures both counts show, so (5, 2, false) names 5 and 2 while
// (5, 0, false) names only 5.
std::string tray_status_text(uint32_t uploaded_count, uint32_t failed_count, bool busy) {
  if (busy) return "Vandrel — מעלה עכשיו…";
  if (uploaded_count == 0 && failed_count == 0) return "Vandrel — מוכן";
  if (failed_count != 0)
    return "Vandrel — " + std::to_string(uploaded_count) + " עלו · " +
           std::to_string(failed_count) + " נכשלו";
  return "Vandrel — " + std::to_string(uploaded_count) + " מסמכים עלו מאז ההפעלה";
}

void update_tray_tooltip(App& app) {
  const auto status = app.try_state<UploadStatus>();
  if (!status) return;
  // Each counter is loaded on its own, so the three may come from slightly different moments.
  std::string text = tray_status_text(status->uploaded_count.load(), status->failed_count.load(),
                                      status->busy.load());
  // False once the event loop has ended; the tooltip no longer matters then.
  (void)app.shell().post_to_main([&app, text = std::move(text)] { apply_tray_tooltip(app, text); });
}

void apply_tray_tooltip(App& app, const std::string& text) {
  TrayIcon* tray = app.shell().tray_by_id("tray");
  if (tray == nullptr) return;
  (void)tray->set_tooltip(text);
}

}  // namespace vandrel
