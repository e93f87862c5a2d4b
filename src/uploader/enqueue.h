#pragma once

// Queueing files that the user handed over, with one notice for all of them.

#include <filesystem>
#include <vector>

namespace vandrel {

class App;

// Sends each path that passes the file filter into the upload queue, in list order, and shows
// one notification that says how many were sent, or, when no API key is stored or the store
// cannot be asked, that they were not sent. The notice asks the store only whether a key is
// stored (api_key_stored): it never reads the key or unlocks the keyring, so it never waits for
// the user, but it waits for the store's answer. Never waits for the upload worker. Does nothing
// before the shared DaemonHandle is registered. For threads that may wait on the store: the
// main thread calls enqueue_files_without_waiting.
void enqueue_files(const App& app, const std::vector<std::filesystem::path>& paths);

// As enqueue_files, but returns as soon as the paths are queued, in list order: the notice is
// chosen and shown on a blocking task (Runtime::spawn_blocking), so the calling thread waits for
// nothing. When no task can be started, the notice says the documents were not sent. For the
// main thread.
void enqueue_files_without_waiting(const App& app, const std::vector<std::filesystem::path>& paths);

}  // namespace vandrel
