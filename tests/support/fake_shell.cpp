#include "support/fake_shell.h"

namespace vandrel::test {

Status FakeWindow::record(const std::string& what) {
  shell_.record(label_ + ":" + what);
  return {};
}

Status FakeWindow::show() { return record("show"); }
Status FakeWindow::hide() { return record("hide"); }
Status FakeWindow::unminimize() { return record("unminimize"); }
Status FakeWindow::set_focus() { return record("focus"); }
Status FakeWindow::close() { return record("close"); }
Status FakeWindow::navigate(const std::string& url) {
  (void)record("navigate:" + url);
  std::lock_guard lock(shell_.mutex_);
  if (!navigation_error_.empty()) return make_error(navigation_error_);
  return {};
}

void FakeWindow::fail_navigation(std::string error) {
  std::lock_guard lock(shell_.mutex_);
  navigation_error_ = std::move(error);
}

void FakeWindow::cookies_for_url(const std::string& url,
                                 std::function<void(Result<std::vector<Cookie>>)> done) {
  (void)record("cookies:" + url);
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

FakeShell::FakeShell() : main_thread_([this] { loop(); }) {}

FakeShell::~FakeShell() {
  stop();
  main_thread_.join();
}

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

Status FakeShell::build_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  calls_.push_back(options.label + ":build");
  if (!build_window_error_.empty()) return make_error(build_window_error_);
  auto& slot = windows_[options.label];
  if (slot) return make_error("a window labelled " + options.label + " already exists");
  slot = std::make_unique<FakeWindow>(*this, options.label);
  built_windows_.push_back(options);
  return {};
}

std::vector<WindowOptions> FakeShell::built_windows() const {
  std::lock_guard lock(mutex_);
  return built_windows_;
}

void FakeShell::fail_build_window(std::string error) {
  std::lock_guard lock(mutex_);
  build_window_error_ = std::move(error);
}

TrayIcon* FakeShell::tray_by_id(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

Status FakeShell::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  calls_.push_back("open_url:" + url);
  if (!open_url_error_.empty()) return make_error(open_url_error_);
  opened_urls_.push_back(url);
  return {};
}

FakeWindow& FakeShell::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto& slot = windows_[label];
  slot = std::make_unique<FakeWindow>(*this, label);
  return *slot;
}

void FakeShell::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

FakeTray& FakeShell::add_tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto& slot = trays_[id];
  slot = std::make_unique<FakeTray>();
  return *slot;
}

void FakeShell::fail_open_url(std::string error) {
  std::lock_guard lock(mutex_);
  open_url_error_ = std::move(error);
}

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

void FakeShell::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace vandrel::test
