#pragma once

// The global shortcut Ctrl+Shift+V on a Wayland desktop, where no client may grab keys: bound
// through the desktop portal's GlobalShortcuts interface on the session bus, in a portal session
// of our own. The desktop may ask the user before it binds. Nothing here waits: the portal's
// answers, the presses and the reason for having no shortcut all arrive on the main loop.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vandrel {

// Whether the desktop session is a Wayland one, from the values of XDG_SESSION_TYPE and
// WAYLAND_DISPLAY (empty when unset): the type "wayland", or a Wayland display named.
bool is_wayland_session(std::string_view session_type, std::string_view wayland_display);

// Why there is no shortcut, as PortalShortcut reports it.
inline constexpr const char* kNoPortal = "no desktop portal to register the global shortcut with";
inline constexpr const char* kNoPortalShortcuts =
    "the desktop portal offers no global shortcuts to register Ctrl+Shift+V with";
inline constexpr const char* kShortcutDeclined =
    "the global shortcut Ctrl+Shift+V was declined on the desktop";
// Followed by ": " and what failed.
inline constexpr const char* kPortalFailed =
    "the desktop portal could not register the global shortcut";
// Followed by " within N s".
inline constexpr const char* kPortalSilent =
    "the desktop portal did not answer the global shortcut's registration";

class PortalShortcut {
 public:
  using PressHandler = std::function<void()>;
  using Refusal = std::function<void(const std::string& reason)>;

  // Starts binding the shortcut (id "capture", preferred trigger CTRL+SHIFT+v) and returns at
  // once. Each activation of it calls `on_press`; its release does nothing. When there is no
  // portal, the portal has no GlobalShortcuts, the binding is declined or fails, or one of the
  // portal's answers (the user's choice included) takes longer than `answer_timeout`,
  // `on_unavailable` gets the reason once, in one line, and no press ever comes. Call on the main
  // thread; both handlers run on it.
  static std::unique_ptr<PortalShortcut> bind(std::chrono::seconds answer_timeout,
                                              PressHandler on_press, Refusal on_unavailable);
  // Closes the portal session, which ends the binding, and any request still open.
  ~PortalShortcut();
  PortalShortcut(const PortalShortcut&) = delete;
  PortalShortcut& operator=(const PortalShortcut&) = delete;

 private:
  struct Binding;
  explicit PortalShortcut(std::unique_ptr<Binding> binding);

  std::unique_ptr<Binding> binding_;
};

}  // namespace vandrel
