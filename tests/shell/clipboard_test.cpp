#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>

#include "gtk_session.h"
#include "platform/linux/gtk_clipboard.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

// Another client owns the clipboard and offers `file` as `type`, as an image viewer would.
class ClipboardOwner {
 public:
  ClipboardOwner(const std::filesystem::path& file, const std::string& type) {
    const std::string command =
        "xclip -quiet -selection clipboard -t " + type + " -i " + file.string();
    gchar** argv = nullptr;
    g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr);
    g_spawn_async(
        nullptr, argv, nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, &pid_, nullptr);
    g_strfreev(argv);
    // Taking the selection takes the other client a moment.
    test::pump_for(400ms);
  }
  ~ClipboardOwner() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    g_spawn_close_pid(pid_);
  }

 private:
  GPid pid_ = 0;
};

struct Read {
  bool opened = false;
  bool png = false;
  bool dib = false;
  std::optional<std::string> bytes;  // of the first offered form, PNG before the bitmap
};

// What a capture thread sees of the clipboard, while the main loop runs here.
Read read_on_a_capture_thread(GtkClipboardReader& clipboard) {
  auto done = std::async(std::launch::async, [&] {
    Read read;
    read.opened = clipboard.open();
    if (!read.opened) return read;
    read.png = clipboard.offers(ClipboardFormat::kPng);
    read.dib = clipboard.offers(ClipboardFormat::kDib);
    if (read.png || read.dib) {
      auto bytes = clipboard.read(read.png ? ClipboardFormat::kPng : ClipboardFormat::kDib);
      if (bytes.ok()) read.bytes = std::string(bytes->begin(), bytes->end());
    }
    clipboard.close();
    return read;
  });
  EXPECT_TRUE(test::pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
  return done.get();
}

TEST(GtkClipboardReader, ImagesAreReadFromTheMainThreadForTheCaptureThread) {
  test::open_display();
  test::TempDir dir;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "png bytes";
  const std::string bmp = std::string("BM") + std::string(12, '\0') + "dib bytes";
  struct Case {
    const char* type;
    std::string content;
    bool png;
    bool dib;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"image/png", png, true, false, png},
      {"image/bmp", bmp, false, true, "dib bytes"},  // the file header comes off
      {"text/plain", "just text", false, false, std::nullopt},
  };
  GtkLoop loop;
  GtkClipboardReader clipboard(loop);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const auto file = dir.path() / "content";
    std::ofstream(file, std::ios::binary) << c.content;
    ClipboardOwner owner(file, c.type);
    const Read read = read_on_a_capture_thread(clipboard);
    EXPECT_TRUE(read.opened);
    EXPECT_EQ(read.png, c.png);
    EXPECT_EQ(read.dib, c.dib);
    EXPECT_EQ(read.bytes, c.bytes);
  }
}

TEST(GtkClipboardReader, NothingOpensOnceTheLoopHasEnded) {
  test::open_display();
  GtkLoop loop;
  loop.quit(0);
  GtkClipboardReader clipboard(loop);
  EXPECT_FALSE(clipboard.open());
  EXPECT_FALSE(clipboard.read(ClipboardFormat::kPng).ok());
}

}  // namespace
}  // namespace vandrel
