#include "platform/linux/x11_selection.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vandrel {

namespace {

using Event = std::unique_ptr<xcb_generic_event_t, void (*)(void*)>;

// The owner of the list of targets is as hostile as any: its answer is bounded too.
constexpr size_t kMaxTargetsBytes = 64 * 1024;

// The reply to a GetProperty of the receiving property, `length` 32-bit units of it.
std::unique_ptr<xcb_get_property_reply_t, void (*)(void*)> property(xcb_connection_t* connection,
                                                                    xcb_window_t window,
                                                                    xcb_atom_t atom, bool remove,
                                                                    uint32_t length) {
  return {xcb_get_property_reply(connection,
                                 xcb_get_property(connection, remove, window, atom,
                                                  XCB_GET_PROPERTY_TYPE_ANY, 0, length),
                                 nullptr),
          std::free};
}

}  // namespace

std::unique_ptr<X11Selection> X11Selection::connect(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (screen == nullptr) {
    xcb_disconnect(connection);
    return nullptr;
  }
  const xcb_window_t window = xcb_generate_id(connection);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  return std::unique_ptr<X11Selection>(new X11Selection(connection, window));
}

X11Selection::X11Selection(xcb_connection_t* connection, xcb_window_t window)
    : connection_(connection), window_(window) {
  clipboard_ = atom("CLIPBOARD");
  property_ = atom("VANDREL_SELECTION");
  incr_ = atom("INCR");
}

// Closing the connection destroys the window, which also ends a transfer left half way: the
// owner's next write to the window fails.
X11Selection::~X11Selection() { xcb_disconnect(connection_); }

xcb_atom_t X11Selection::atom(const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> reply(
      xcb_intern_atom_reply(
          connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr),
      std::free);
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

template <class Wanted>
Event X11Selection::next_event(Wanted wanted, Deadline deadline) {
  xcb_flush(connection_);
  for (;;) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
      Event event(raw, std::free);
      if (wanted(event.get())) return event;
    }
    if (xcb_connection_has_error(connection_)) return {nullptr, std::free};
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Deadline::duration::zero()) return {nullptr, std::free};
    // Rounded up, so that the wait does not end just short of the deadline and spin.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left);
    pollfd entry{.fd = xcb_get_file_descriptor(connection_), .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, int(wait.count())) < 0 && errno != EINTR) return {nullptr, std::free};
  }
}

std::vector<xcb_atom_t> X11Selection::targets(Deadline deadline) {
  auto list = read(atom("TARGETS"), kMaxTargetsBytes, deadline);
  if (!list) return {};
  std::vector<xcb_atom_t> atoms(list->size() / sizeof(xcb_atom_t));
  std::memcpy(atoms.data(), list->data(), atoms.size() * sizeof(xcb_atom_t));
  return atoms;
}

Result<std::vector<uint8_t>> X11Selection::read(xcb_atom_t target, size_t max_bytes,
                                                Deadline deadline) {
  xcb_delete_property(connection_, window_, property_);
  xcb_convert_selection(connection_, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
  const Event notified = next_event(
      [&](const xcb_generic_event_t* event) {
        if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        return notify->requestor == window_ && notify->selection == clipboard_;
      },
      deadline);
  if (!notified) return make_error("the clipboard's owner did not answer");
  if (reinterpret_cast<const xcb_selection_notify_event_t*>(notified.get())->property ==
      XCB_ATOM_NONE)
    return make_error("the clipboard's owner refused the form");

  // The type and size first (one word of the value, and how many bytes are after it), then only
  // what the bound allows.
  const auto head = property(connection_, window_, property_, false, 1);
  if (!head) return make_error("the clipboard's answer is gone");
  const uint64_t total = uint64_t(xcb_get_property_value_length(head.get())) + head->bytes_after;
  const auto fetch = [&](uint64_t size, std::vector<uint8_t>& into) {
    const auto reply = property(connection_, window_, property_, true, uint32_t((size + 3) / 4));
    if (!reply) return false;
    const auto* bytes = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
    const auto length = size_t(xcb_get_property_value_length(reply.get()));
    if (length > max_bytes - into.size()) return false;
    into.insert(into.end(), bytes, bytes + length);
    return true;
  };
  std::vector<uint8_t> data;
  if (head->type != incr_) {
    if (total > max_bytes || !fetch(total, data))
      return make_error("the clipboard's data is too large");
    return data;
  }

  // A transfer in parts: its announced size is no more than a lower bound. Deleting the
  // property asks for each next part; an empty part ends it. The one deadline covers every part,
  // so an owner that sends a byte now and then cannot stretch the transfer.
  if (xcb_get_property_value_length(head.get()) >= 4) {
    uint32_t announced = 0;
    std::memcpy(&announced, xcb_get_property_value(head.get()), 4);
    if (announced > max_bytes) return make_error("the clipboard's data is too large");
  }
  xcb_delete_property(connection_, window_, property_);
  for (;;) {
    const Event part = next_event(
        [&](const xcb_generic_event_t* event) {
          if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
          const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
          return change->window == window_ && change->atom == property_ &&
                 change->state == XCB_PROPERTY_NEW_VALUE;
        },
        deadline);
    if (!part) return make_error("the clipboard's owner did not send it all in time");
    const auto size = property(connection_, window_, property_, false, 0);
    if (!size) return make_error("the clipboard's answer is gone");
    if (size->bytes_after == 0) {
      xcb_delete_property(connection_, window_, property_);
      xcb_flush(connection_);
      return data;
    }
    if (size->bytes_after > max_bytes - data.size() || !fetch(size->bytes_after, data))
      return make_error("the clipboard's data is too large");
  }
}

}  // namespace vandrel
