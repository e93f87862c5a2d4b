#pragma once

// The tray tooltip, worded from the upload counters and set on the main thread.

#include <cstdint>
#include <string>

namespace vandrel {

class App;

// The tooltip for the counters: uploading now, ready, uploaded and failed, or uploaded.
std::string tray_status_text(uint32_t uploaded_count, uint32_t failed_count, bool busy);

// Words the text from the registered UploadStatus and posts it to the main thread. Does nothing
// when no UploadStatus is registered; a text that cannot be posted is dropped.
void update_tray_tooltip(App& app);

// On the main thread: sets the tooltip of the tray icon "tray", when there is one.
void apply_tray_tooltip(App& app, const std::string& text);

}  // namespace vandrel
