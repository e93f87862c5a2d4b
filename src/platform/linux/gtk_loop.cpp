#include "platform/linux/gtk_loop.h"

#include <gtk/gtk.h>

namespace vandrel {

Status init_gtk(const char* application_id) {
  // Both are read as each window is made. GTK would take the executable's file name for the
  // program's name, and makes the class from that name, capitalised, while it opens.
  g_set_prgname(application_id);
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
  gdk_set_program_class(application_id);
  return {};
}

bool GtkLoop::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  queue_.push_back(std::move(work));
  // One idle source drains the whole queue, so posts from different threads keep their order.
  if (source_ == 0)
    source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkLoop::dispatch, this, nullptr);
  return true;
}

int GtkLoop::dispatch(void* self) {
  auto* loop = static_cast<GtkLoop*>(self);
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(loop->mutex_);
      if (loop->queue_.empty()) {
        loop->source_ = 0;
        return G_SOURCE_REMOVE;
      }
      work = std::move(loop->queue_.front());
      loop->queue_.pop_front();
    }
    work();
  }
}

GtkLoop::~GtkLoop() {
  std::lock_guard lock(mutex_);
  if (source_ != 0) g_source_remove(source_);
}

int GtkLoop::run() {
  gtk_main();
  std::lock_guard lock(mutex_);
  return status_;
}

void GtkLoop::quit(int status) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  status_ = status;
  // Runs after the work already queued, since the queue's idle source was added first.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](void*) -> int {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace vandrel
