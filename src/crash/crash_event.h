#pragma once

// A crash record as an event of the standard crash-report event format, and the envelope that
// carries it to the report address.
//
// An event holds: its id, time, level "fatal", the release, platform "native", one exception
// (the signal's name or "fatal error", its text, the thread and its frames, outermost first),
// the breadcrumbs (activity event names and times only) and the operating system and device.
// Nothing else: no user, no host name, no settings. Words of the text that hold a "/" or "\"
// (paths) are replaced by "<path>".

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "crash/crash_record.h"
#include "crash/report_address.h"

namespace vandrel {

// 32 lower-case hex digits, random.
std::string new_event_id();

nlohmann::json crash_event(const CrashRecord& record, const std::string& release,
                           const std::string& event_id);

// The envelope: its header line (event id, the address, the time it is written), the item
// header line of the event (type and length), then the event.
std::string crash_envelope(const nlohmann::json& event, const ReportAddress& address);

// `text` with every word that holds a "/" or "\" replaced by "<path>".
std::string without_paths(std::string_view text);

}  // namespace vandrel
