#include "platform/linux/inotify_watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/debouncer.h"

namespace vandrel {

namespace {

namespace fs = std::filesystem;

// Reads are not watched: nobody acts on them, and the walks' own directory reads would flood
// the event queue of a large tree.
constexpr uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_EXCL_UNLINK | IN_ONLYDIR;
constexpr uint32_t kFileMask =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

std::string system_error_text(int error) {
  if (error == ENOSPC)
    return "the system's limit of inotify watches was reached (fs.inotify.max_user_watches)";
  if (error == EMFILE)
    return "the system's limit of inotify instances was reached (fs.inotify.max_user_instances)";
  return std::generic_category().message(error);
}

WatchEventKind kind_of(uint32_t mask) {
  if (mask & IN_CREATE) return WatchEventKind::kCreate;
  if (mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVE_SELF))
    return WatchEventKind::kRemove;
  if (mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_TO)) return WatchEventKind::kModify;
  return WatchEventKind::kOther;
}

// A listing that keeps failing at one place cannot move on; this many failures in a row end it.
constexpr int kListingErrorsInARow = 8;

// The next entry of `listing`, passing over the entries it reports as errors; null at its end.
const dirent* next_entry(DIR* listing) {
  for (int errors = 0; errors < kListingErrorsInARow; ++errors) {
    errno = 0;
    if (const dirent* entry = ::readdir(listing)) return entry;
    if (errno == 0) return nullptr;
  }
  return nullptr;
}

bool is_within(const fs::path& path, const fs::path& top) {
  const std::string& p = path.native();
  const std::string& t = top.native();
  return p == t || (p.size() > t.size() && p.starts_with(t) && p[t.size()] == '/');
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class InotifyWatcher final : public FileWatcher {
 public:
  InotifyWatcher(Clock& clock, Clock::Duration timeout, Clock::Duration tick, WatchHandler handler,
                 int inotify_fd, int wake_fd)
      : clock_(clock),
        tick_(tick),
        handler_(std::move(handler)),
        inotify_(inotify_fd),
        wake_(wake_fd),
        debouncer_(timeout) {}

  ~InotifyWatcher() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    pending_.notify_all();
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    if (reader_.joinable()) reader_.join();
    if (debounce_.joinable()) debounce_.join();
    // Closing the inotify descriptor ends every watch.
  }

  // Throws std::system_error when a thread cannot be started; the destructor joins the other.
  void start() {
    reader_ = std::thread([this] { read_loop(); });
    debounce_ = std::thread([this] { debounce_loop(); });
  }

  Status watch(const fs::path& path, unsigned link_depth) override {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return make_error(system_error_text(errno));
    const bool folder = S_ISDIR(info.st_mode);
    if (!folder && !S_ISREG(info.st_mode)) return make_error("not a folder or a file");

    std::lock_guard lock(mutex_);
    const Root root{path, folder, link_depth};
    if (folder) {
      TreeWalk walk;
      if (int error = add_tree_locked(root, walk, clock_.now()); error != 0) {
        // A watch that fails part-way leaves nothing behind.
        for (int wd : walk.added) {
          ::inotify_rm_watch(inotify_.get(), wd);
          watched_.erase(wd);
        }
        return make_error(system_error_text(error));
      }
    } else if (int error = add_file_locked(path); error != 0) {
      return make_error(system_error_text(error));
    }
    roots_.push_back(root);
    return {};
  }

 private:
  // How a folder was reached from its root: its level below the root, and whether a link lies
  // on the way (then it and everything below it are watched down to the root's link depth only).
  struct Reach {
    unsigned depth = 0;
    bool through_link = false;

    // Whether this reach lets a walk go further than `other`.
    bool beats(const Reach& other) const {
      if (through_link != other.through_link) return !through_link;
      return depth < other.depth;
    }
  };
  struct Watched {
    fs::path path;
    bool root;
    bool folder;
    unsigned link_depth = 0;  // of the root it belongs to
    Reach reach;
  };
  struct Root {
    fs::path path;
    bool folder;
    unsigned link_depth;
  };
  // A folder for a walk to watch and list.
  struct Pending {
    fs::path path;
    Reach reach;
    bool is_link;  // named by a link to a folder
  };
  // What one walk over a tree did and reports.
  struct TreeWalk {
    explicit TreeWalk(std::optional<WatchEventKind> report_as = std::nullopt) : report(report_as) {}
    std::optional<WatchEventKind> report;  // the kind under which the files found are reported
    std::vector<int> added;                // watches that did not exist before the walk
    // Every watch the walk holds, with the best reach it came by; a folder met again by no better
    // way is not listed again, which also ends every loop of links.
    std::unordered_map<int, Reach> seen;
  };

  // Whether a link to a folder at `reach` is followed under a root of `link_depth`.
  static bool follows_link(Reach reach, unsigned link_depth) { return reach.depth <= link_depth; }

  // Watches the folder of `root`, every folder below it and the folders that links lead to within
  // its link depth, each watched before it is listed. Gives the error of the top folder itself or
  // of the watch limit, else 0; other folders that cannot be watched or listed (gone, denied) are
  // passed over.
  int add_tree_locked(const Root& root, TreeWalk& walk, Clock::TimePoint now) {
    return add_tree_locked(Pending{root.path, Reach{}, false}, true, root.link_depth, walk, now);
  }

  // The same from `top` down; the top folder itself is followed whatever it is.
  int add_tree_locked(Pending top, bool is_root, unsigned link_depth, TreeWalk& walk,
                      Clock::TimePoint now) {
    std::vector<Pending> stack;
    stack.push_back(std::move(top));
    bool first = true;
    while (!stack.empty()) {
      Pending folder = std::move(stack.back());
      stack.pop_back();
      const bool top_folder = std::exchange(first, false);
      const bool follow = top_folder || folder.is_link;
      const uint32_t mask = kFolderMask | (follow ? 0u : static_cast<uint32_t>(IN_DONT_FOLLOW));
      const int wd = ::inotify_add_watch(inotify_.get(), folder.path.c_str(), mask);
      if (wd < 0) {
        const int error = errno;
        if (top_folder || error == ENOSPC) return error;
        continue;
      }
      if (auto [seen, inserted] = walk.seen.try_emplace(wd, folder.reach); !inserted) {
        if (!folder.reach.beats(seen->second)) continue;
        seen->second = folder.reach;
      }
      const bool root = top_folder && is_root;
      auto [it, inserted] =
          watched_.try_emplace(wd, Watched{folder.path, root, true, link_depth, folder.reach});
      if (inserted) {
        walk.added.push_back(wd);
      } else if (folder.reach.through_link && it->second.reach.beats(folder.reach)) {
        // Watched already by a better way, whose path and tree stay as they are.
        continue;
      } else {
        it->second.path = folder.path;
        it->second.root = it->second.root || root;
        it->second.link_depth = link_depth;
        it->second.reach = folder.reach;
      }
      if (folder.is_link) link_paths_.insert(folder.path.native());
      list_folder_locked(folder, link_depth, walk, now, stack);
    }
    return 0;
  }

  void list_folder_locked(const Pending& folder, unsigned link_depth, TreeWalk& walk,
                          Clock::TimePoint now, std::vector<Pending>& sub_folders) {
    DIR* listing = ::opendir(folder.path.c_str());
    if (listing == nullptr) return;
    const Reach below{folder.reach.depth + 1, folder.reach.through_link};
    while (const dirent* entry = next_entry(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      fs::path child = folder.path / name;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) type = type_of(child, false);
      bool is_link = false;
      if (type == DT_LNK && follows_link(below, link_depth)) {
        is_link = type_of(child, true) == DT_DIR;
        if (is_link) type = DT_DIR;
      }
      if (type == DT_DIR) {
        if (is_link) {
          sub_folders.push_back(Pending{std::move(child), Reach{below.depth, true}, true});
        } else if (!below.through_link || below.depth <= link_depth) {
          sub_folders.push_back(Pending{std::move(child), below, false});
        }
      } else if (walk.report) {
        debouncer_.add(*walk.report, child, now);
      }
    }
    ::closedir(listing);
  }

  // The file type of `path` as a listing gives it, with links followed or not; DT_UNKNOWN when
  // it cannot be read.
  static unsigned char type_of(const fs::path& path, bool follow) {
    struct stat info;
    if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
      return DT_UNKNOWN;
    if (S_ISDIR(info.st_mode)) return DT_DIR;
    if (S_ISLNK(info.st_mode)) return DT_LNK;
    return DT_REG;
  }

  int add_file_locked(const fs::path& path) {
    const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kFileMask);
    if (wd < 0) return errno;
    watched_.insert_or_assign(wd, Watched{path, true, false});
    return 0;
  }

  // Ends the watches of `top` and of everything below it, whose paths are no longer right.
  void remove_subtree_locked(const fs::path& top) {
    for (auto it = watched_.begin(); it != watched_.end();) {
      if (is_within(it->second.path, top)) {
        ::inotify_rm_watch(inotify_.get(), it->first);
        it = watched_.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(link_paths_, [&](const std::string& link) { return is_within(link, top); });
  }

  // After an overflow nothing is known of what happened: walk every tree again, watch what is
  // missing, forget watches that are no longer found, and report every file.
  void rescan_locked(Clock::TimePoint now) {
    TreeWalk walk(WatchEventKind::kUnspecified);
    for (const Root& root : roots_) {
      int error = 0;
      if (root.folder) {
        error = add_tree_locked(root, walk, now);
      } else if ((error = add_file_locked(root.path)) == 0) {
        debouncer_.add(WatchEventKind::kUnspecified, root.path, now);
      }
      if (error != 0)
        errors_.push_back(
            WatchError{"cannot watch again: " + system_error_text(error), {root.path}});
    }
    for (auto it = watched_.begin(); it != watched_.end();) {
      if (it->second.folder && !walk.seen.contains(it->first)) {
        ::inotify_rm_watch(inotify_.get(), it->first);
        it = watched_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle_locked(const inotify_event& event, Clock::TimePoint now) {
    if (event.mask & IN_Q_OVERFLOW) {
      errors_.push_back(WatchError{"the system's event queue overflowed; events were lost", {}});
      rescan_locked(now);
      return;
    }
    auto it = watched_.find(event.wd);
    if (it == watched_.end()) return;  // a watch already ended
    const Watched watched = it->second;
    if (event.mask & IN_IGNORED) {
      watched_.erase(it);
      return;
    }
    if (!watched.folder) {
      debouncer_.add(kind_of(event.mask), watched.path, now);
      if (event.mask & IN_MOVE_SELF) remove_subtree_locked(watched.path);
      return;
    }
    if (event.len == 0) {
      // About the folder itself; its parent's watch reports it under its name.
      if (watched.root && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
        errors_.push_back(WatchError{"the watched folder was removed or moved", {watched.path}});
        remove_subtree_locked(watched.path);
      }
      return;
    }
    const fs::path child = watched.path / std::string_view(event.name);
    debouncer_.add(kind_of(event.mask), child, now);
    const Reach below{watched.reach.depth + 1, watched.reach.through_link};
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      // A new folder, or a new link to one within the link depth, is watched and listed at once.
      std::optional<Reach> reach;
      bool is_link = false;
      if (event.mask & IN_ISDIR) {
        if (!below.through_link || below.depth <= watched.link_depth) reach = below;
      } else if (follows_link(below, watched.link_depth) && type_of(child, false) == DT_LNK &&
                 type_of(child, true) == DT_DIR) {
        reach = Reach{below.depth, true};
        is_link = true;
      }
      if (!reach) return;
      TreeWalk walk(WatchEventKind::kCreate);
      const int error =
          add_tree_locked(Pending{child, *reach, is_link}, false, watched.link_depth, walk, now);
      if (error != 0 && error != ENOENT && error != ENOTDIR)
        errors_.push_back(WatchError{"cannot watch: " + system_error_text(error), {child}});
    } else if (event.mask & (IN_MOVED_FROM | IN_DELETE)) {
      // A folder moved away, or a followed link removed or moved: the watches below it are
      // wrong now (a removed folder's own watches end by themselves).
      if ((event.mask & IN_ISDIR) ? (event.mask & IN_MOVED_FROM) != 0
                                  : link_paths_.contains(child.native()))
        remove_subtree_locked(child);
    }
  }

  void read_loop() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLNVAL))) return;
      for (;;) {
        const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) break;  // drained
        {
          std::lock_guard lock(mutex_);
          const Clock::TimePoint now = clock_.now();
          for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            handle_locked(*event, now);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          }
        }
        pending_.notify_all();
      }
    }
  }

  void debounce_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Idle without anything held back: no ticks at all.
      pending_.wait(lock, [&] { return stopping_ || !debouncer_.empty() || !errors_.empty(); });
      Clock::TimePoint next_tick = clock_.now() + tick_;
      while (!stopping_ && (!debouncer_.empty() || !errors_.empty())) {
        clock_.wait_until(pending_, lock, next_tick, [&] { return stopping_; });
        if (stopping_) break;
        next_tick += tick_;
        std::vector<WatchError> errors = std::exchange(errors_, {});
        std::vector<WatchEvent> events = debouncer_.take_due(clock_.now());
        lock.unlock();
        if (!errors.empty()) handler_(WatchBatch(std::move(errors)));
        if (!events.empty()) handler_(WatchBatch(std::move(events)));
        lock.lock();
      }
      if (stopping_) return;
    }
  }

  Clock& clock_;
  const Clock::Duration tick_;
  const WatchHandler handler_;
  FileDescriptor inotify_;
  FileDescriptor wake_;

  std::mutex mutex_;
  std::condition_variable pending_;
  bool stopping_ = false;
  std::unordered_map<int, Watched> watched_;
  std::vector<Root> roots_;
  std::unordered_set<std::string> link_paths_;  // watched folders named by a link
  Debouncer debouncer_;
  std::vector<WatchError> errors_;

  std::thread reader_;
  std::thread debounce_;
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> InotifyWatchService::create(Clock::Duration timeout,
                                                                 Clock::Duration tick,
                                                                 WatchHandler handler) {
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return make_error(system_error_text(errno));
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    const int error = errno;
    ::close(inotify_fd);
    return make_error(system_error_text(error));
  }
  auto watcher = std::make_unique<InotifyWatcher>(clock_, timeout, tick, std::move(handler),
                                                  inotify_fd, wake_fd);
  try {
    watcher->start();
  } catch (const std::system_error& error) {
    return make_error(std::string("cannot start the watcher's threads: ") + error.what());
  }
  return std::unique_ptr<FileWatcher>(std::move(watcher));
}

}  // namespace vandrel
