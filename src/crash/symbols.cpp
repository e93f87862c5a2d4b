/*
 * Turns raw frame addresses into module file names and demangled function names with libdwfl. The
 * modules are reported from the given memory-map text through an in-memory stream, and then each
 * address is looked up. A step that fails leaves frames with empty names rather than failing the
 * whole result.
 */
#include "crash/symbols.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace vandrel {

namespace {

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                              std::free);
  // A name that does not demangle, such as a C symbol, is kept as given.
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

}  // namespace

std::vector<ResolvedFrame> resolve_frames(const std::vector<uint64_t>& frames,
                                          const std::string& maps) {
  std::vector<ResolvedFrame> resolved;
  // There is one entry per input frame, in order, and names are filled in only where lookup
  // succeeds.
  for (uint64_t address : frames) resolved.push_back({address, {}, {}});
  if (frames.empty() || maps.empty()) return resolved;

  static const Dwfl_Callbacks callbacks = {
      .find_elf = dwfl_linux_proc_find_elf,
      .find_debuginfo = dwfl_standard_find_debuginfo,
      .section_address = nullptr,
      .debuginfo_path = nullptr,
  };
  const std::unique_ptr<Dwfl, void (*)(Dwfl*)> dwfl(dwfl_begin(&callbacks), dwfl_end);
  if (!dwfl) return resolved;
  // fmemopen takes a mutable buffer, so the maps are copied into one that lives as long as the
  // stream.
  std::string text = maps;
  const std::unique_ptr<FILE, int (*)(FILE*)> stream(fmemopen(text.data(), text.size(), "r"),
                                                     std::fclose);
  if (!stream) return resolved;
  dwfl_report_begin(dwfl.get());
  const int reported = dwfl_linux_proc_maps_report(dwfl.get(), stream.get());
  dwfl_report_end(dwfl.get(), nullptr, nullptr);
  if (reported != 0) return resolved;

  for (size_t i = 0; i < resolved.size(); ++i) {
    // A return address points past its call; look up the call itself.
    const Dwarf_Addr address = resolved[i].address - (i == 0 ? 0 : 1);
    Dwfl_Module* module = dwfl_addrmodule(dwfl.get(), address);
    if (module == nullptr) continue;
    const char* path =
        dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (path != nullptr) resolved[i].module = std::filesystem::path(path).filename().string();
    if (const char* name = dwfl_module_addrname(module, address))
      resolved[i].function = demangled(name);
  }
  return resolved;
}

}  // namespace vandrel
