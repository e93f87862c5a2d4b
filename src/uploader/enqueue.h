#pragma once

// Queueing files that the user handed over, with one notice for all of them.

#include <filesystem>
#include <vector>

namespace vandrel {

class App;

// Sends each path that passes the file filter into the upload queue, in list order, and shows
// one notification that says how many were sent, or, when no API key is stored, that they were
// not sent. Does nothing before the shared DaemonHandle is registered. Never waits for the
// upload worker; may be called on any thread.
void enqueue_files(const App& app, const std::vector<std::filesystem::path>& paths);

}  // namespace vandrel
