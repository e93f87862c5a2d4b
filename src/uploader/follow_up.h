#pragma once

// The follow-up of a created document: asks the service for the document a few times, with
// growing waits, and tells the user its amount, currency and supplier once they are known.
// Silent in every failure.

#include <array>
#include <chrono>
#include <string>

namespace vandrel {

class App;

inline constexpr std::array<std::chrono::seconds, 3> kFollowUpWaits{
    std::chrono::seconds{8}, std::chrono::seconds{20}, std::chrono::seconds{40}};
inline constexpr std::chrono::seconds kFollowUpTimeout{15};
inline constexpr const char* kReceivedTitle = "Vandrel — נקלט ✓";

// Runs to its end on the calling thread; the upload starts it as a task of its own.
void follow_up_document(App& app, std::string document_id, std::string file_name);

}  // namespace vandrel
