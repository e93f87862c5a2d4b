#pragma once

// The crash-report address: https://<public key>@<host>/<project id>, where the public key is 32
// lower-case hexadecimal digits, the host a name (with an optional port) and the project id a
// number.

#include <string>
#include <string_view>

#include "util/result.h"

namespace vandrel {

struct ReportAddress {
  std::string text;        // the address as given
  std::string public_key;  // 32 lower-case hex digits
  std::string host;        // name[:port]
  std::string project_id;  // decimal digits

  // Where events go: https://<host>/api/<project id>/envelope/
  std::string envelope_url() const;
};

Result<ReportAddress> parse_report_address(std::string_view text);

}  // namespace vandrel
