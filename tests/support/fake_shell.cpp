/*
 * Stands in for the desktop shell. One worker thread plays the main event loop and runs posted
 * work in order, while windows, trays, menus and the shell itself log each operation in one call
 * list and fail on demand through failures_, keyed by operation name. Window events, bridge
 * commands, tray choices, cookie answers and folder dialogs go through that loop, so handlers run
 * on the loop thread after their caller has returned. All state shares mutex_, and changed_ both
 * wakes the loop and lets drain(), finish() and wait_for_folder_dialogs() wait for progress. After
 * stop(), no new work is accepted.
 */
#include "support/fake_shell.h"

#include "util/read_file.h"

namespace vandrel::test {

// The log entry and the failure key are the same, e.g. "main:hide", so fail("main:hide", ...)
// makes only that window's hide fail.
Status FakeWindow::record(const std::string& what) {
  return shell_.record_op(label_ + ":" + what, label_ + ":" + what);
}

Status FakeWindow::show() { return record("show"); }
Status FakeWindow::hide() { return record("hide"); }
Status FakeWindow::unminimize() { return record("unminimize"); }
Status FakeWindow::set_focus() { return record("focus"); }

Status FakeWindow::close() {
  auto status = record("close");
  // A failed close posts no close request.
  if (!status) return status;
  // The real shell carries a close request out from its event loop, after the caller returned.
  shell_.post_to_main([&shell = shell_, label = label_] {
    (void)shell.send_window_event(label, WindowEvent{.kind = WindowEvent::Kind::kCloseRequested});
  });
  // Returns before the loop delivers kCloseRequested, which can then remove this window through
  // send_window_event.
  return {};
}

Status FakeWindow::navigate(const std::string& url) {
  // Each URL is logged, but the failure key is only the label plus ":navigate", matching
  // fail_navigation().
  return shell_.record_op(label_ + ":navigate:" + url, label_ + ":navigate");
}

Status FakeWindow::reload() { return record("reload"); }

void FakeWindow::fail_navigation(std::string error) {
  shell_.fail(label_ + ":navigate", std::move(error));
}

void FakeWindow::cookies_for_url(const std::string& url,
                                 std::function<void(Result<std::vector<Cookie>>)> done) {
  shell_.record(label_ + ":cookies:" + url);
  // The script is read under the shell's mutex; with none set, the answer is an empty cookie list.
  std::function<Result<std::vector<Cookie>>(const std::string&)> script;
  {
    std::lock_guard lock(shell_.mutex_);
    script = cookie_script_;
  }
  Result<std::vector<Cookie>> answer =
      script ? script(url) : Result<std::vector<Cookie>>(std::vector<Cookie>{});
  // The real shell answers later, from the main loop.
  shell_.post_to_main(
      [done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

void FakeWindow::set_cookie_script(
    std::function<Result<std::vector<Cookie>>(const std::string&)> script) {
  std::lock_guard lock(shell_.mutex_);
  cookie_script_ = std::move(script);
}

Status FakeTray::set_tooltip(const std::string& text) {
  std::lock_guard lock(mutex_);
  tooltips_.push_back(text);
  return {};
}

std::vector<std::string> FakeTray::tooltips() const {
  std::lock_guard lock(mutex_);
  return tooltips_;
}

FakeShell::FakeShell()
    : default_icon_(Icon{.width = 1, .height = 1, .rgba = {0, 0, 0, 255}}),
      main_thread_([this] { loop(); }) {}

// Dialog threads started by close_folder_dialog are joined only here, after the loop thread has
// ended.
FakeShell::~FakeShell() {
  stop();
  main_thread_.join();
  for (auto& thread : dialog_threads_) thread.join();
}

// Runs each job with the lock released, so a job may post more work or take mutex_. running_ lets
// drain() and finish() tell an empty queue from a job still in progress. After stop(), any jobs
// still queued are run before the loop returns.
void FakeShell::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || stopped_; });
    if (queue_.empty()) return;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    work();
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

// Returns false once stopped, and the work is dropped uncalled; send_window_event checks this so
// that it does not wait forever on an answer.
bool FakeShell::post_to_main(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    queue_.push_back(std::move(work));
  }
  changed_.notify_all();
  return true;
}

WebWindow* FakeShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// record_op locks mutex_ itself, so it runs before the guard. operator[] makes the entry; an entry
// already filled means a duplicate label, which fails and keeps the existing window.
Status FakeShell::build_window(const WindowOptions& options) {
  if (auto failed = record_op(options.label + ":build", "build_window"); !failed) return failed;
  std::lock_guard lock(mutex_);
  auto& slot = windows_[options.label];
  if (slot) return make_error("a window labelled " + options.label + " already exists");
  slot = std::make_unique<FakeWindow>(*this, options.label);
  built_windows_.push_back(options);
  return {};
}

void FakeShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_event_handler_ = std::move(handler);
}

std::optional<Icon> FakeShell::default_window_icon() {
  std::lock_guard lock(mutex_);
  return default_icon_;
}

void FakeShell::set_default_icon(std::optional<Icon> icon) {
  std::lock_guard lock(mutex_);
  default_icon_ = std::move(icon);
}

// The failure key includes the item id, e.g. "create_menu_item:quit", so one item can fail alone.
Result<std::shared_ptr<MenuItem>> FakeShell::create_menu_item(const MenuItemOptions& options) {
  if (auto failed = record_op("menu_item:" + options.id, "create_menu_item:" + options.id);
      !failed) {
    return make_error(failed.error());
  }
  return std::shared_ptr<MenuItem>(std::make_shared<FakeMenuItem>(options));
}

Result<std::shared_ptr<Menu>> FakeShell::create_menu(
    const std::vector<std::shared_ptr<MenuItem>>& items) {
  if (auto failed = record_op("menu", "create_menu"); !failed) return make_error(failed.error());
  return std::shared_ptr<Menu>(std::make_shared<FakeMenu>(items));
}

// A second build with the same id replaces that tray and the remembered options.
Status FakeShell::build_tray(TrayOptions options) {
  if (auto failed = record_op("tray:build", "build_tray"); !failed) return failed;
  std::lock_guard lock(mutex_);
  trays_[options.id] = std::make_unique<FakeTray>();
  built_tray_ = std::move(options);
  return {};
}

TrayIcon* FakeShell::tray_by_id(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

void FakeShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  command_handler_ = std::move(handler);
}

// Each exit is logged, but only the first status is kept; stop() then ends the loop once its queue
// is empty.
void FakeShell::exit_event_loop(int status) {
  record("exit:" + std::to_string(status));
  {
    std::lock_guard lock(mutex_);
    if (!exit_status_) exit_status_ = status;
  }
  stop();
}

Status FakeShell::open_url(const std::string& url) {
  if (auto failed = record_op("open_url:" + url, "open_url"); !failed) return failed;
  std::lock_guard lock(mutex_);
  opened_urls_.push_back(url);
  return {};
}

// If the loop has already stopped, post_to_main drops the job and the dialog never opens.
void FakeShell::pick_folder(FolderPicked done) {
  record("pick_folder");
  // The real service posts the dialog to the main loop; once the loop has ended, the
  // completion routine is dropped uncalled.
  post_to_main([this, done = std::move(done)]() mutable {
    std::lock_guard lock(mutex_);
    folder_dialogs_.push_back(std::move(done));
    changed_.notify_all();
  });
}

// Dialogs close in the order they opened. The completion runs on a new thread, joined only in the
// destructor, so it may take mutex_ once this call has released it.
bool FakeShell::close_folder_dialog(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex_);
  if (folder_dialogs_.empty()) return false;
  auto done = std::move(folder_dialogs_.front());
  folder_dialogs_.pop_front();
  dialog_threads_.emplace_back(
      [done = std::move(done), folder = std::move(folder)]() mutable { done(std::move(folder)); });
  return true;
}

bool FakeShell::drop_folder_dialog() {
  FolderPicked dropped;
  {
    std::lock_guard lock(mutex_);
    if (folder_dialogs_.empty()) return false;
    dropped = std::move(folder_dialogs_.front());
    folder_dialogs_.pop_front();
  }
  return true;  // `dropped` goes away here, outside the lock
}

// Woken by the notify in pick_folder's posted job; returns at once if enough dialogs are already
// open.
void FakeShell::wait_for_folder_dialogs(size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return folder_dialogs_.size() >= count; });
}

Status FakeShell::enable_autostart() { return record_op("autostart:enable", "enable_autostart"); }

Status FakeShell::disable_autostart() {
  return record_op("autostart:disable", "disable_autostart");
}

// An unreadable installer is kept with empty bytes. The exit status becomes 0 unless an exit was
// already requested, and unlike exit_event_loop this does not stop the loop.
Status FakeShell::start_installer_and_exit(const std::filesystem::path& installer) {
  if (auto failed = record_op("install:" + installer.string(), "start_installer_and_exit");
      !failed) {
    return failed;
  }
  auto bytes = read_file(installer);
  std::lock_guard lock(mutex_);
  installer_ = installer;
  installer_bytes_ = bytes ? *bytes : std::string();
  if (!exit_status_) exit_status_ = 0;
  return {};
}

// An empty error removes the failure, so a test can switch an operation back to success.
void FakeShell::fail(const std::string& operation, std::string error) {
  std::lock_guard lock(mutex_);
  if (error.empty()) {
    failures_.erase(operation);
  } else {
    failures_[operation] = std::move(error);
  }
}

FakeWindow& FakeShell::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto& slot = windows_[label];
  slot = std::make_unique<FakeWindow>(*this, label);
  return *slot;
}

void FakeShell::remove_window(const std::string& label) {
  // Declared before the guard, so the removed window is destroyed after the lock is released.
  std::unique_ptr<FakeWindow> removed;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  removed = std::move(it->second);
  windows_.erase(it);
}

FakeTray& FakeShell::add_tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto& slot = trays_[id];
  slot = std::make_unique<FakeTray>();
  return *slot;
}

// The handler is read from the built tray's options when the job runs; drain() then waits until
// this choice and everything queued before it have run.
void FakeShell::choose_tray_item(const std::string& item_id) {
  post_to_main([this, item_id] {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      if (built_tray_) handler = built_tray_->on_menu_event;
    }
    if (handler) handler(item_id);
  });
  drain();
}

// On the loop thread the event is delivered inline, because posting and then waiting there would
// deadlock; any other caller blocks on the loop's answer. An unknown window or a stopped loop
// counts as proceed, and a close request that proceeds removes the window.
bool FakeShell::send_window_event(const std::string& label, WindowEvent event) {
  auto deliver = [this, label, event = std::move(event)] {
    WindowEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = window_event_handler_;
    }
    WebWindow* target = window(label);
    if (target == nullptr) return true;
    const bool proceed = handler ? handler(*target, event) : true;
    if (proceed && event.kind == WindowEvent::Kind::kCloseRequested) remove_window(label);
    return proceed;
  };
  if (on_main_thread()) return deliver();
  std::promise<bool> answer;
  auto future = answer.get_future();
  if (!post_to_main([&] { answer.set_value(deliver()); })) return true;
  return future.get();
}

// The responder holds the promise through a shared pointer, so the future resolves whenever the
// handler answers, even after the posted job has returned. No handler, or one that returns false,
// gets a not-found rejection.
std::future<BridgeAnswer> FakeShell::invoke(const std::string& command, std::string args,
                                            const std::string& window_label, bool raw_args) {
  auto answer = std::make_shared<std::promise<BridgeAnswer>>();
  auto future = answer->get_future();
  auto request = std::make_shared<BridgeRequest>(BridgeRequest{
      .command = command,
      .args = std::move(args),
      .raw_args = raw_args,
      .window_label = window_label,
      .responder = std::make_unique<Responder>([answer](bool resolved, std::string json) {
        answer->set_value(BridgeAnswer{.resolved = resolved, .json = std::move(json)});
      }),
  });
  post_to_main([this, request] {
    CommandHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = command_handler_;
    }
    if (handler && handler(*request)) return;
    request->responder->reject_with_text(bridge_not_found(request->command));
  });
  return future;
}

// Also returns once stopped, even with work still queued; finish() waits for the queue itself.
void FakeShell::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return (queue_.empty() && !running_) || stopped_; });
}

void FakeShell::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

// Stops intake, then waits until the loop has run everything already queued.
void FakeShell::finish() {
  stop();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && !running_; });
}

bool FakeShell::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_.get_id();
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::vector<WindowOptions> FakeShell::built_windows() const {
  std::lock_guard lock(mutex_);
  return built_windows_;
}

std::optional<TrayOptions> FakeShell::built_tray() const {
  std::lock_guard lock(mutex_);
  return built_tray_;
}

std::optional<int> FakeShell::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

std::optional<std::filesystem::path> FakeShell::started_installer() const {
  std::lock_guard lock(mutex_);
  return installer_;
}

std::string FakeShell::started_installer_bytes() const {
  std::lock_guard lock(mutex_);
  return installer_bytes_;
}

void FakeShell::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// Logs the call and returns the error set for `operation`, if any; the log entry and the failure
// key can differ, as they do for navigate.
Status FakeShell::record_op(std::string call, const std::string& operation) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  auto it = failures_.find(operation);
  if (it != failures_.end()) return make_error(it->second);
  return {};
}

}  // namespace vandrel::test
