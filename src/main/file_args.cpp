/*
 * Turns argument lists into existing file paths and routes them: a second launch's files go to the
 * upload queue, held until setup when they come early, and main-window events hide, upload or
 * reload.
 */
#include "main/file_args.h"

#include <system_error>

#include "activity/activity_log.h"
#include "app/app.h"
#include "app/shared_state.h"
#include "main/navigation.h"
#include "platform/shell.h"
#include "ui/windows.h"
#include "uploader/enqueue.h"
#include "watcher/file_filter.h"

namespace vandrel {

// Advancing at_ before each test lets the next call resume after the last argument looked at. An
// absolute path is never joined to base_, so with a base it comes back unchanged.
std::optional<std::filesystem::path> FileArgs::next() {
  while (at_ < args_.size()) {
    const std::string& arg = args_[at_++];
    if (arg.empty() || arg.front() == '-') continue;
    const std::filesystem::path path(arg);
    const std::filesystem::path lookup = base_.empty() || path.is_absolute() ? path : base_ / path;
    std::error_code ec;
    const auto status = std::filesystem::status(lookup, ec);
    // Either a status error or a missing target skips the argument, so a broken link is never
    // given.
    if (ec || !std::filesystem::exists(status)) continue;
    return base_.empty() ? path : lookup;
  }
  return std::nullopt;
}

// Both this and next_forwarded_file_arg only call next; the base each resolves against comes from
// how the FileArgs was built.
std::optional<std::filesystem::path> next_file_arg(FileArgs& args) { return args.next(); }

std::optional<std::filesystem::path> next_forwarded_file_arg(FileArgs& args) { return args.next(); }

std::vector<std::filesystem::path> collect_file_args(const std::vector<std::string>& args,
                                                     const std::filesystem::path& base) {
  FileArgs walk(args, base);
  std::vector<std::filesystem::path> paths;
  while (auto path = next_file_arg(walk)) paths.push_back(std::move(*path));
  return paths;
}

void on_second_instance(App& app, const std::vector<std::string>& args,
                        const std::filesystem::path& working_directory) {
  // A working directory that is not absolute cannot be trusted to mean the launch's own; the
  // arguments are then taken as they are.
  const std::filesystem::path base =
      working_directory.is_absolute() ? working_directory : std::filesystem::path();
  FileArgs walk(args, base);
  std::vector<std::filesystem::path> files;
  while (auto path = next_forwarded_file_arg(walk)) files.push_back(std::move(*path));
  // A launch with only options, or only missing paths, shows the window instead.
  if (files.empty()) {
    show_main_window(app);
    return;
  }
  enqueue_files_without_waiting(app, files);
}

void SecondLaunches::arrive(std::vector<std::string> args,
                            std::filesystem::path working_directory) {
  // Once set_up has stored the app, launches are handled at once; before that, the 65th held one
  // and later are dropped.
  if (app_ != nullptr) {
    on_second_instance(*app_, args, working_directory);
    return;
  }
  if (held_.size() < kMaxHeldLaunches)
    held_.push_back({std::move(args), std::move(working_directory)});
}

void SecondLaunches::set_up(App& app) {
  app_ = &app;
  const auto held = std::move(held_);
  // A moved-from vector is only valid, not sure to be empty, so it is cleared.
  held_.clear();
  for (const auto& launch : held) on_second_instance(app, launch.args, launch.working_directory);
}

bool on_main_window_event(App& app, WebWindow& window, const WindowEvent& event) {
  // Every window that can load nothing more says so.
  if (event.kind == WindowEvent::Kind::kCannotLoad) {
    log_activity(app, "window_error", "", {{"error", event.error}});
    return true;
  }
  // Any other event of a window not labelled kMainWindow keeps its default.
  if (window.label() != kMainWindow) return true;
  switch (event.kind) {
    case WindowEvent::Kind::kCloseRequested:
      (void)window.hide();
      // False refuses the close; the hidden window still exists.
      return false;
    case WindowEvent::Kind::kFileDrop: {
      const auto daemon = app.try_state<DaemonHandle>();
      // Before the daemon state exists, dropped files are ignored; only uploadable ones are sent,
      // and a failed send is ignored.
      if (!daemon) return true;
      for (const auto& path : event.paths) {
        if (is_uploadable(path)) (void)daemon->upload_tx.send(path);
      }
      return true;
    }
    case WindowEvent::Kind::kLoadAgain:
      load_main_window_again(app);
      return true;
    case WindowEvent::Kind::kCannotLoad:
    case WindowEvent::Kind::kOther:
      return true;
  }
  // Reached only for a kind value outside the listed ones.
  return true;
}

}  // namespace vandrel
