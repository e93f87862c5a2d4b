#pragma once

// The follow-up of a created document: asks the service for the document a few times, with
// growing waits, and tells the user its amount, currency and supplier once they are known.
// Silent in every failure.
//
// It runs as jobs on the application's scheduler, a small state machine: the start reads the key
// and the settings, and each request, made after its wait, schedules the next one. Waiting holds
// no thread, no HTTP client and no connection, so that a batch of thousands of documents costs
// no more threads or descriptors than one. Each request goes through a client of its own.

#include <array>
#include <chrono>
#include <string>

namespace vandrel {

class App;

inline constexpr std::array<std::chrono::seconds, 3> kFollowUpWaits{
    std::chrono::seconds{8}, std::chrono::seconds{20}, std::chrono::seconds{40}};
inline constexpr std::chrono::seconds kFollowUpTimeout{15};
inline constexpr const char* kReceivedTitle = "Vandrel — נקלט ✓";

// Starts the follow-up on `app`'s scheduler and returns at once; nothing waits for it.
void follow_up_document(App& app, std::string document_id, std::string file_name);

}  // namespace vandrel
