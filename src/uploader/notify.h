#pragma once

// Desktop notifications on behalf of the program.

#include <string>

namespace vandrel {

class App;

inline constexpr const char* kNoticeTitle = "Vandrel";
inline constexpr const char* kFailureTitle = "Vandrel — שגיאה";

// Shows a notification with `title` and `body`; returns at once, and a failure is dropped.
void notify_user(const App& app, const std::string& title, const std::string& body);

}  // namespace vandrel
