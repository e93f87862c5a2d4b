#pragma once

// Script snippets that read what a page shows.

#include <nlohmann/json.hpp>
#include <string>

namespace vandrel::test {

inline std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// The element with this id as a script expression.
inline std::string element(const std::string& id) {
  return "document.getElementById(" + quoted(id) + ")";
}

// A summary of an element: its text, class, own display setting and computed display.
inline std::string summary(const std::string& id) {
  return "(() => { const e = " + element(id) +
         "; return {text: e.textContent, cls: e.className, own_display: e.style.display, "
         "shown: getComputedStyle(e).display !== 'none', disabled: !!e.disabled}; })()";
}

// A computed style property of the first element matching `selector`.
inline std::string computed(const std::string& selector, const std::string& property) {
  return "getComputedStyle(document.querySelector(" + quoted(selector) + ")).getPropertyValue(" +
         quoted(property) + ")";
}

// A computed style that an element must have, for a table of them.
struct StyleCase {
  const char* selector;
  const char* property;
  const char* value;
};

inline std::string click(const std::string& id) { return element(id) + ".click()"; }

}  // namespace vandrel::test
