#pragma once

// Broken invariants that abandon the operation that met them ("no app config dir" and the like),
// and the process-wide listener that hears of fatal errors (the crash-report client, once it
// runs).

#include <stdexcept>
#include <string>
#include <string_view>

namespace vandrel {

class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& what) : std::runtime_error(what) {}
};

class FatalErrorObserver {
 public:
  virtual ~FatalErrorObserver() = default;
  // A fatal error caught on the calling thread (an exception that left a task).
  virtual void fatal_error(std::string_view message) = 0;
  // An event of the activity log happened; only its name is passed on.
  virtual void activity(std::string_view event) = 0;
};

// Installs the observer for the whole process (nullptr: none). It must outlive its use.
void set_fatal_error_observer(FatalErrorObserver* observer);

// Tell the observer, if any.
void report_fatal_error(std::string_view message);
void report_activity(std::string_view event);

}  // namespace vandrel
