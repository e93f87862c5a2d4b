#pragma once

// Broken invariants that abandon the operation that met them ("no app config dir" and the like).

#include <stdexcept>
#include <string>

namespace vandrel {

class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace vandrel
