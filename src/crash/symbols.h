#pragma once

// Names for the frames of a crash record, resolved after the crash (libdw).

#include <cstdint>
#include <string>
#include <vector>

namespace vandrel {

struct ResolvedFrame {
  uint64_t address = 0;
  std::string function;  // demangled; empty when unknown
  std::string module;    // the file name of the executable or library, without its folder
};

// `frames` innermost first, the first one the exact address of the failing instruction and the
// others return addresses; `maps` the process's memory map when they were taken. The modules
// are read from their files now, so a program replaced since resolves to the new names.
std::vector<ResolvedFrame> resolve_frames(const std::vector<uint64_t>& frames,
                                          const std::string& maps);

}  // namespace vandrel
