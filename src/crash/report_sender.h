#pragma once

// The crash-report client's sending thread: posts envelope files from the report folder, one at
// a time, and removes each once the report service has taken it or refused it for good (any 2xx
// answer, or a 4xx other than 429). A file that could not be sent stays for the next start.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace vandrel {

class ReportSender {
 public:
  // Starts the thread, which first sends the envelope files already in `folder`.
  ReportSender(std::string endpoint, std::filesystem::path folder);
  // Leaves the thread running on its own (see close).
  ~ReportSender();
  ReportSender(const ReportSender&) = delete;
  ReportSender& operator=(const ReportSender&) = delete;

  // Sends `file` (an envelope in the folder) after those queued before it.
  void queue(std::filesystem::path file);
  // Waits until everything queued has been tried, or `limit` has passed. The thread is then
  // left alone: the process may end under it.
  void close(std::chrono::milliseconds limit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vandrel
