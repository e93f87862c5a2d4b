// Prints what assistive technology reads of one program: the names and text contents of the
// accessible objects under the application whose process id is the argument, one a line, in tree
// order, runs of white space made one space. Exits 1 when no such application is on the
// accessibility bus. A program of its own, so that every reading starts without libatspi's cache.

#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Objects deeper than this are not read (a page's tree is far shallower).
constexpr int kMaxDepth = 64;

// An object that went away while it was read reads as empty.
void forget(GError*& error) {
  if (error != nullptr) g_error_free(error);
  error = nullptr;
}

// Takes ownership of a string libatspi returned.
std::string take(gchar* text, GError*& error) {
  std::string value = text != nullptr ? text : "";
  g_free(text);
  forget(error);
  return value;
}

// White space runs become one space; the object replacement character (an embedded child's
// place in its parent's text) goes.
void print_text(const std::string& text) {
  static const std::string kReplacement = "\xEF\xBF\xBC";
  std::string line;
  bool space = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, kReplacement.size(), kReplacement) == 0) {
      i += kReplacement.size() - 1;
      space = true;
      continue;
    }
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !line.empty()) line += ' ';
    space = false;
    line += c;
  }
  if (!line.empty()) std::printf("%s\n", line.c_str());
}

void walk(AtspiAccessible* object, int depth) {
  GError* error = nullptr;
  print_text(take(atspi_accessible_get_name(object, &error), error));
  if (AtspiText* text = atspi_accessible_get_text_iface(object)) {
    const gint length = atspi_text_get_character_count(text, &error);
    forget(error);
    if (length > 0) print_text(take(atspi_text_get_text(text, 0, length, &error), error));
    g_object_unref(text);
  }
  if (depth >= kMaxDepth) return;
  const gint count = atspi_accessible_get_child_count(object, &error);
  forget(error);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
    forget(error);
    if (child == nullptr) continue;
    walk(child, depth + 1);
    g_object_unref(child);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const long pid = std::strtol(argv[1], nullptr, 10);
  if (atspi_init() > 1) return 3;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(desktop, &error);
  forget(error);
  int status = 1;
  for (gint i = 0; i < count && status != 0; ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
    forget(error);
    if (application == nullptr) continue;
    const guint owner = atspi_accessible_get_process_id(application, &error);
    const bool known = error == nullptr;
    forget(error);
    if (known && owner == static_cast<guint>(pid)) {
      walk(application, 0);
      status = 0;
    }
    g_object_unref(application);
  }
  g_object_unref(desktop);
  return status;
}
