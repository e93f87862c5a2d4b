/*
 * Keeps one process-wide observer pointer in an atomic and, when one is set, passes fatal errors
 * and activity names on to it.
 */
#include "util/fatal.h"

#include <atomic>

namespace vandrel {

namespace {

std::atomic<FatalErrorObserver*> observer{nullptr};

}  // namespace

void set_fatal_error_observer(FatalErrorObserver* next) { observer.store(next); }

void report_fatal_error(std::string_view message) {
  if (auto* current = observer.load()) current->fatal_error(message);
}

void report_activity(std::string_view event) {
  if (auto* current = observer.load()) current->activity(event);
}

}  // namespace vandrel
