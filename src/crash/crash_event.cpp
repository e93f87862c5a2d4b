/*
 * Turns a parsed CrashRecord into a crash-report event as JSON and wraps it in a three-line
 * envelope. crash_event takes the exception type from the signal table, strips paths from the
 * message, and adds the breadcrumbs, the frames from stack_trace and the system from contexts.
 * crash_envelope then serializes that event and puts the header and item lines before it.
 * new_event_id supplies the id that both the event and the envelope header carry.
 */
#include "crash/crash_event.h"

#include <signal.h>
#include <sys/utsname.h>

#include <chrono>
#include <random>

#include "crash/symbols.h"
#include "util/utc_time.h"

namespace vandrel {

namespace {

struct SignalName {
  int number;
  const char* name;
  const char* text;
};
constexpr SignalName kSignalNames[] = {
    {SIGSEGV, "SIGSEGV", "Segmentation fault"},
    {SIGBUS, "SIGBUS", "Bus error"},
    {SIGFPE, "SIGFPE", "Arithmetic exception"},
    {SIGILL, "SIGILL", "Illegal instruction"},
    {SIGABRT, "SIGABRT", "Aborted"},
};

// Milliseconds to the format's fractional seconds: 1500 becomes 1.5.
double seconds(int64_t time_ms) { return double(time_ms) / 1000.0; }

nlohmann::json stack_trace(const CrashRecord& record) {
  auto frames = nlohmann::json::array();
  const auto resolved = resolve_frames(record.frames, record.maps);
  // The format lists frames from the outermost call to the failing one.
  for (auto it = resolved.rbegin(); it != resolved.rend(); ++it) {
    char address[24];
    std::snprintf(address, sizeof address, "0x%llx", (unsigned long long)it->address);
    // The address is always present; function and package are added only when resolution found
    // them.
    nlohmann::json frame = {{"instruction_addr", address}};
    if (!it->function.empty()) frame["function"] = it->function;
    if (!it->module.empty()) frame["package"] = it->module;
    frames.push_back(std::move(frame));
  }
  return {{"frames", frames}};
}

nlohmann::json contexts() {
  utsname system{};
  // If uname fails, the event carries an empty contexts object.
  if (::uname(&system) != 0) return nlohmann::json::object();
  return {{"os", {{"name", system.sysname}, {"kernel_version", system.release}}},
          {"device", {{"arch", system.machine}}}};
}

}  // namespace

std::string new_event_id() {
  std::random_device random;
  std::string id;
  for (int i = 0; i < 32; ++i) id += "0123456789abcdef"[random() % 16];
  return id;
}

std::string without_paths(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    // Words are split on single spaces only, so runs of spaces and a trailing space survive: "open
    // /tmp/x  failed" gives "open <path>  failed".
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    out += word.find_first_of("/\\") == std::string_view::npos ? std::string(word) : "<path>";
    if (end < text.size()) out += ' ';
    at = end + 1;
  }
  return out;
}

nlohmann::json crash_event(const CrashRecord& record, const std::string& release,
                           const std::string& event_id) {
  std::string type = "fatal error", value = without_paths(record.message),
              mechanism = "fatal_error";
  // Signal 0, or any signal not in the table, leaves type "fatal error" and mechanism
  // "fatal_error"; a listed signal's own text is used only when the record had no message.
  for (const auto& name : kSignalNames)
    if (name.number == record.signal) {
      type = name.name;
      mechanism = "signalhandler";
      if (value.empty()) value = name.text;
    }
  auto crumbs = nlohmann::json::array();
  for (const auto& crumb : record.breadcrumbs)
    crumbs.push_back({{"timestamp", seconds(crumb.time_ms)},
                      {"category", "activity"},
                      {"message", crumb.event}});
  return {
      {"event_id", event_id},
      {"timestamp", seconds(record.time_ms)},
      {"platform", "native"},
      {"level", "fatal"},
      {"release", release},
      {"exception",
       {{"values",
         {{{"type", type},
           {"value", value},
           {"thread_id", record.thread},
           {"mechanism", {{"type", mechanism}, {"handled", false}}},
           {"stacktrace", stack_trace(record)}}}}}},
      {"breadcrumbs", {{"values", crumbs}}},
      {"contexts", contexts()},
  };
}

std::string crash_envelope(const nlohmann::json& event, const ReportAddress& address) {
  const std::string payload = event.dump();
  // The event_id is read back from the event and becomes an empty string if the key is absent.
  const nlohmann::json header = {{"event_id", event.value("event_id", "")},
                                 {"dsn", address.text},
                                 {"sent_at", utc_time_text(std::chrono::system_clock::now())}};
  // The length is the byte size of the serialized event, so the payload must be dumped before this
  // item header is built.
  const nlohmann::json item = {{"type", "event"}, {"length", payload.size()}};
  return header.dump() + "\n" + item.dump() + "\n" + payload + "\n";
}

}  // namespace vandrel
