#pragma once

// A clipboard owner of the test's own, as hostile as it is told to be: on an X connection and a
// thread of its own it owns CLIPBOARD and answers the targets and the image (image/png) each at
// once, in parts of one byte some time apart (INCR), or never. It watches each reader's window
// (the requestor), so it knows how many readers are at it at once and when one has gone.

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vandrel::test {

class SelectionOwner {
 public:
  enum class Answer { kAtOnce, kDrip, kNever };

  // Offers `png` as image/png; a dripped answer sends its next byte `drip` after the reader has
  // asked for it.
  SelectionOwner(Answer targets, Answer image, std::chrono::milliseconds drip,
                 std::vector<uint8_t> png)
      : targets_answer_(targets), image_answer_(image), drip_(drip), image_(std::move(png)) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    png_ = atom("image/png");
    incr_ = atom("INCR");
    xcb_set_selection_owner(connection_, window_, clipboard_, XCB_CURRENT_TIME);
    owns_ = owner() == window_;
    if (owns_) thread_ = std::thread([this] { serve(); });
  }

  // Gives the selection up, and returns once the server has done so.
  ~SelectionOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (owns_ && owner() == window_)
      xcb_set_selection_owner(connection_, XCB_NONE, clipboard_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    xcb_disconnect(connection_);
  }
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  bool owns() const { return owns_; }
  // Readers whose window is there and that have asked something of this owner: now, and the
  // most at once so far.
  int readers() const {
    std::lock_guard lock(mutex_);
    return int(readers_.size());
  }
  int most_readers_at_once() const { return most_readers_; }
  int image_requests() const { return image_requests_; }

  // Ends every transfer: a transfer in parts with an empty part, a request not answered with a
  // refusal. From then on every request is answered at once.
  void finish() { finish_ = true; }

 private:
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property, type;
    std::vector<uint8_t> data;
    size_t sent = 0;
    bool asked = false;  // the reader has deleted the last part: the next one is due
    std::chrono::steady_clock::time_point due;
  };
  struct Request {
    xcb_window_t requestor;
    xcb_atom_t target, property;
    xcb_timestamp_t time;
  };

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  }
  xcb_window_t owner() {
    auto* reply = xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr);
    const xcb_window_t value = reply ? reply->owner : xcb_window_t(XCB_NONE);
    std::free(reply);
    return value;
  }

  void serve() {
    while (!stop_) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        handle(event);
        std::free(event);
      }
      if (finish_ && !finished_) {
        finished_ = true;
        for (const Request& request : unanswered_) notify(request, XCB_NONE);
        unanswered_.clear();
        for (Transfer& transfer : transfers_) transfer.data.resize(transfer.sent);
      }
      const auto now = std::chrono::steady_clock::now();
      auto wait = std::chrono::milliseconds(20);
      for (auto it = transfers_.begin(); it != transfers_.end();) {
        if (it->asked && now >= it->due) {
          it->asked = false;
          const bool last = it->sent == it->data.size();
          xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, it->requestor, it->property,
                              it->type, 8, last ? 0 : 1, it->data.data() + it->sent);
          if (last) {
            it = transfers_.erase(it);
            continue;
          }
          ++it->sent;
        } else if (it->asked) {
          wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(it->due - now));
        }
        ++it;
      }
      xcb_flush(connection_);
      if (xcb_connection_has_error(connection_)) return;
      pollfd entry{.fd = xcb_get_file_descriptor(connection_), .events = POLLIN, .revents = 0};
      ::poll(&entry, 1, int(wait.count()));
    }
  }

  void handle(const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
      case XCB_SELECTION_REQUEST: {
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        answer({request->requestor, request->target,
                request->property == XCB_NONE ? request->target : request->property,
                request->time});
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->state != XCB_PROPERTY_DELETE) break;
        for (Transfer& transfer : transfers_)
          if (transfer.requestor == change->window && transfer.property == change->atom) {
            transfer.asked = true;
            transfer.due = std::chrono::steady_clock::now() + drip_;
          }
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const xcb_window_t gone =
            reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
        std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == gone; });
        std::erase_if(unanswered_, [&](const Request& r) { return r.requestor == gone; });
        std::lock_guard lock(mutex_);
        readers_.erase(gone);
        break;
      }
      default:
        break;  // errors about windows that have gone, among others
    }
  }

  void answer(const Request& request) {
    // The property changes on the reader's window and its end, from now on.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_change_window_attributes_checked(connection_, request.requestor,
                                                              XCB_CW_EVENT_MASK, &events))) {
      std::free(error);
      return;  // the reader has gone already
    }
    {
      std::lock_guard lock(mutex_);
      readers_.insert(request.requestor);
      most_readers_ = std::max(most_readers_.load(), int(readers_.size()));
    }
    std::vector<uint8_t> data;
    Answer how;
    xcb_atom_t type;
    if (request.target == targets_) {
      const xcb_atom_t list[] = {targets_, png_};
      data.assign(reinterpret_cast<const uint8_t*>(list),
                  reinterpret_cast<const uint8_t*>(list) + sizeof list);
      how = targets_answer_;
      type = XCB_ATOM_ATOM;
    } else if (request.target == png_) {
      ++image_requests_;
      data = image_;
      how = image_answer_;
      type = png_;
    } else {
      notify(request, XCB_NONE);
      return;
    }
    if (finished_) how = Answer::kAtOnce;
    if (how == Answer::kNever) {
      unanswered_.push_back(request);
      return;
    }
    if (how == Answer::kAtOnce) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                          type, 8, uint32_t(data.size()), data.data());
    } else {
      const uint32_t announced = uint32_t(data.size());
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                          incr_, 32, 1, &announced);
      transfers_.push_back({request.requestor, request.property, type, std::move(data)});
    }
    notify(request, request.property);
  }

  void notify(const Request& request, xcb_atom_t property) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = clipboard_;
    notify.target = request.target;
    notify.property = property;
    // An event is sent as 32 bytes, more than the struct holds.
    char event[32] = {};
    std::memcpy(event, &notify, sizeof notify);
    xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event);
  }

  const Answer targets_answer_, image_answer_;
  const std::chrono::milliseconds drip_;
  const std::vector<uint8_t> image_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, png_ = XCB_NONE, incr_ = XCB_NONE;
  bool owns_ = false;
  std::thread thread_;
  std::atomic<bool> stop_{false}, finish_{false};
  // The serving thread's own.
  bool finished_ = false;
  std::vector<Transfer> transfers_;
  std::vector<Request> unanswered_;
  mutable std::mutex mutex_;
  std::set<xcb_window_t> readers_;
  std::atomic<int> most_readers_{0}, image_requests_{0};
};

}  // namespace vandrel::test
