#pragma once

// Signing the main window in to the web application with a one-time login token issued for the
// stored API key, then watching its cookies until the session is there.

#include <atomic>
#include <chrono>

namespace vandrel {

class App;

// A sign-in run is in progress; keeps a second one from starting.
extern std::atomic<bool> window_login_running;
// The main window holds the web application's session. Only the sign-in sets it; the navigation
// filter reads and clears it with one exchange.
extern std::atomic<bool> window_logged_in;

inline constexpr std::chrono::seconds kLoginTokenTimeout{20};
inline constexpr std::chrono::milliseconds kFirstCheckDelay{2000};
inline constexpr std::chrono::milliseconds kNavigationWait{3500};
inline constexpr int kLoginAttempts = 5;

// One run: ends at once while another runs, and silently without a key. Asks the service for a
// login token, then checks for the session cookie 2 s later and after each of up to five
// navigations to the login page (3.5 s apart), once more at the end, and logs the outcome
// (never the key or the token). Blocks for about 20 s; run it as a task, keeping no handle.
void window_login(App& app);

}  // namespace vandrel
