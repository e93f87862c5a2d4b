#pragma once

// Files handed over on the command line, by a second launch and by dropping them on the main
// window, and the rest of the main window's events.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vandrel {

class App;
class WebWindow;
struct WindowEvent;

// Walks an argument list whose first element is the program's path, giving its file arguments:
// each later argument that is not an option (it does not begin with "-") and names a path that
// exists, links followed. A relative path is looked up in `base`, or in this process's current
// folder when `base` is empty; it is given as written.
class FileArgs {
 public:
  FileArgs(const std::vector<std::string>& args, std::filesystem::path base)
      : args_(args), base_(std::move(base)) {}
  // The next file argument, or none when the list is exhausted.
  std::optional<std::filesystem::path> next();

 private:
  const std::vector<std::string>& args_;
  std::filesystem::path base_;
  size_t at_ = 1;
};

// The next file argument of this process's own argument list.
std::optional<std::filesystem::path> next_file_arg(FileArgs& args);
// The next file argument of a second launch's list; relative ones are made absolute against
// that launch's own working directory, the folder its user named them in.
std::optional<std::filesystem::path> next_forwarded_file_arg(FileArgs& args);

// Every file argument of `args`, in order; relative ones resolved against `base` (see FileArgs).
std::vector<std::filesystem::path> collect_file_args(const std::vector<std::string>& args,
                                                     const std::filesystem::path& base = {});

// Another launch handed over its arguments and working directory: its file arguments are
// queued with one notice, or, when it named none, the main window is shown. Main thread only.
void on_second_instance(App& app, const std::vector<std::string>& args,
                        const std::filesystem::path& working_directory);

// Second launches as the single-instance service hands them over. One that comes before the
// setup hook has run finds no upload queue for its files and no main window to show, so it is
// held, and handed to on_second_instance with the others, in the order they came, once the hook
// has run. At most kMaxHeldLaunches are held; a later one is dropped. Main thread only.
class SecondLaunches {
 public:
  static constexpr size_t kMaxHeldLaunches = 64;

  void arrive(std::vector<std::string> args, std::filesystem::path working_directory);
  // The setup hook has run on `app`: the held launches go on, and every later one at once.
  void set_up(App& app);

 private:
  struct Launch {
    std::vector<std::string> args;
    std::filesystem::path working_directory;
  };
  App* app_ = nullptr;
  std::vector<Launch> held_;
};

// A window, whichever it is, that cannot load any page is noted in the activity log
// ("window_error"). Acts on the other events of the window `main` only: a close request is refused
// and the window hidden; dropped documents go straight into the upload queue, without a notice; a
// page that is gone loads again (load_main_window_again). Gives false to refuse a close. Main
// thread only.
bool on_main_window_event(App& app, WebWindow& window, const WindowEvent& event);

}  // namespace vandrel
