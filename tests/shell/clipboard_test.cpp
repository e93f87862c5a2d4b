#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "app/shared_state.h"
#include "capture/byte_bounds.h"
#include "capture/capture.h"
#include "capture/images.h"
#include "gtk_session.h"
#include "platform/linux/gtk_clipboard.h"
#include "runtime/runtime.h"
#include "selection_owner.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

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
    // The other client reads the whole file before it takes the selection.
    EXPECT_TRUE(test::pump_until([] { return owner() != None; }))
        << "xclip did not take the clipboard";
  }
  // Once the client has gone, nobody owns the clipboard: the next owner is seen by owning it.
  ~ClipboardOwner() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    g_spawn_close_pid(pid_);
    EXPECT_TRUE(test::pump_until([] { return owner() == None; }));
  }

 private:
  static Window owner() {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    return XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
  }

  GPid pid_ = 0;
};

struct Read {
  bool opened = false;
  bool png = false;
  bool dib = false;
  std::optional<std::string> bytes;  // of the first offered form, PNG before the bitmap
};

// What a capture thread sees of the clipboard, while the main loop runs here.
Read read_on_a_capture_thread(GtkClipboardReader& clipboard, size_t max_bytes = 1 << 20) {
  auto done = std::async(std::launch::async, [&] {
    Read read;
    read.opened = clipboard.open(kClipboardReadDeadline);
    if (!read.opened) return read;
    read.png = clipboard.offers(ClipboardFormat::kPng);
    read.dib = clipboard.offers(ClipboardFormat::kDib);
    if (read.png || read.dib) {
      auto bytes = clipboard.read(read.png ? ClipboardFormat::kPng : ClipboardFormat::kDib,
                                  max_bytes, kClipboardReadDeadline);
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

// The most this process has held resident so far, in bytes.
size_t peak_resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

TEST(GtkClipboardReader, LargeTransfersAreCountedAsTheyArriveAndDroppedPastTheBound) {
  test::open_display();
  test::TempDir dir;
  GtkLoop loop;
  GtkClipboardReader clipboard(loop);
  // Far larger than one X request: the owner sends these in parts (INCR).
  const size_t large = 3 << 20;
  std::string content(large, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 31 + i / 997);
  const auto file = dir.path() / "large";
  std::ofstream(file, std::ios::binary) << content;
  {
    ClipboardOwner owner(file, "image/png");
    EXPECT_EQ(read_on_a_capture_thread(clipboard, large).bytes, content);
  }
  {
    ClipboardOwner owner(file, "image/png");
    const Read read = read_on_a_capture_thread(clipboard, large - 1);
    EXPECT_TRUE(read.png);
    EXPECT_EQ(read.bytes, std::nullopt);
  }
  // 128 MiB offered against a bound of 1 MiB: what comes in past the bound is never held.
  const auto huge = dir.path() / "huge";
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, size_t(128) << 20);
  ClipboardOwner owner(huge, "image/png");
  const size_t before = peak_resident();
  const Read read = read_on_a_capture_thread(clipboard);
  EXPECT_TRUE(read.png);
  EXPECT_EQ(read.bytes, std::nullopt);
  EXPECT_LT(peak_resident() - before, size_t(32) << 20);
}

// A valid 16 x 16 image in `format`'s file, then filler up to `size` bytes in all.
std::string image_file_of_size(ClipboardFormat format, size_t size) {
  test::Bytes file;
  if (format == ClipboardFormat::kPng) {
    test::PngLayout layout{.width = 16, .height = 16};
    for (int y = 0; y < 16; ++y) layout.rows.emplace_back(16 * 4, uint8_t(y * 9));
    file = test::make_png(layout);
  } else {
    test::DibLayout layout{.width = 16, .height = 16, .bits = 32};
    for (int y = 0; y < 16; ++y) layout.rows.emplace_back(16 * 4, uint8_t(y * 9));
    const test::Bytes dib = test::make_dib(layout);
    file = {'B', 'M'};
    test::put_le(file, 14 + dib.size(), 4);
    test::put_le(file, 0, 4);
    test::put_le(file, 14 + 124, 4);
    file.insert(file.end(), dib.begin(), dib.end());
  }
  EXPECT_LE(file.size(), size);
  file.resize(size, 0x5A);
  return std::string(file.begin(), file.end());
}

TEST(GtkClipboardReader, ACaptureTakesAnImageUpToItsFormsByteBoundAndNoImagePastIt) {
  test::open_display();
  test::TempDir dir;
  test::TestApp app;
  GtkLoop loop;
  GtkClipboardReader clipboard(loop);
  // The bound of a 16 x 16 image, so that the filler stays small.
  const uint64_t pixels = 16 * 16;
  struct Case {
    const char* type;
    ClipboardFormat format;
    size_t bound;  // of the whole offer, the BMP file header included
  };
  const Case cases[] = {
      {"image/png", ClipboardFormat::kPng, png_byte_bound(pixels)},
      {"image/bmp", ClipboardFormat::kDib, 14 + dib_byte_bound(pixels)},
  };
  for (const auto& c : cases) {
    for (const size_t size : {c.bound, c.bound + 1}) {
      SCOPED_TRACE(std::string(c.type) + ", " + std::to_string(size) + " bytes");
      const auto file = dir.path() / "offer";
      std::ofstream(file, std::ios::binary) << image_file_of_size(c.format, size);
      ClipboardOwner owner(file, c.type);
      auto done = std::async(std::launch::async,
                             [&] { return read_clipboard_image(app, clipboard, pixels); });
      ASSERT_TRUE(test::pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
      const auto image = done.get();
      EXPECT_EQ(image.has_value(), size == c.bound);
      if (image) {
        EXPECT_EQ(image->width, 16u);
      }
    }
  }
}

TEST(GtkClipboardReader, NothingOpensOnceTheLoopHasEnded) {
  test::open_display();
  GtkLoop loop;
  loop.quit(0);
  GtkClipboardReader clipboard(loop);
  EXPECT_FALSE(clipboard.open(1s));
  EXPECT_FALSE(clipboard.read(ClipboardFormat::kPng, 1 << 20, 1s).ok());
}

// A small image that any reader takes, as a PNG file's bytes.
test::Bytes good_png() {
  test::PngLayout layout{.width = 16, .height = 16};
  for (int y = 0; y < 16; ++y) layout.rows.emplace_back(16 * 4, uint8_t(y * 9));
  return test::make_png(layout);
}

// `png` as the file good.png in `dir`, for xclip to offer.
std::filesystem::path write_good_png(const test::TempDir& dir, const test::Bytes& png) {
  const auto file = dir.path() / "good.png";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  return file;
}

TEST(GtkClipboardReader, AnOwnerThatAnswersSlowlyOrNeverIsLeftAtTheDeadline) {
  test::open_display();
  test::TempDir dir;
  const test::Bytes png = good_png();
  const auto file = write_good_png(dir, png);
  // The deadline runs in real time here, as it does on the X connection.
  test::TestApp doubles;
  SystemClock clock;
  const App app(AppParts{.folders = doubles.app().folders(),
                         .credentials = doubles.credentials,
                         .notifier = doubles.notifier,
                         .shell = doubles.shell,
                         .clock = clock,
                         .runtime = doubles.app().runtime()});
  GtkLoop loop;
  GtkClipboardReader clipboard(loop);
  const auto deadline = 1s;
  const auto read = [&] {
    auto done = std::async(std::launch::async,
                           [&] { return read_clipboard_image(app, clipboard, 16 * 16, deadline); });
    EXPECT_TRUE(test::pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
    return done.get();
  };

  using Answer = test::SelectionOwner::Answer;
  struct Case {
    const char* name;
    Answer targets, image;
    std::chrono::milliseconds drip;
  };
  const Case cases[] = {
      {"the image a byte at a time", Answer::kAtOnce, Answer::kDrip, 200ms},
      {"the targets a byte at a time", Answer::kDrip, Answer::kAtOnce, 250ms},
      // The targets come in about 0.6 s, which leaves the image the rest of the one deadline.
      {"the targets slowly, then the image a byte at a time", Answer::kDrip, Answer::kDrip, 70ms},
      {"no answer at all", Answer::kNever, Answer::kNever, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      test::SelectionOwner owner(c.targets, c.image, c.drip, png);
      ASSERT_TRUE(owner.owns());
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(read(), std::nullopt);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_GE(took, deadline);
      EXPECT_LT(took, deadline + 500ms);
      EXPECT_EQ(owner.most_readers_at_once(), 1);
      // The reader's connection went with the read: nothing of it is left to feed.
      EXPECT_TRUE(test::pump_until([&] { return owner.readers() == 0; }, 2s));
    }
    ClipboardOwner good(file, "image/png");
    EXPECT_NE(read(), std::nullopt);
  }
}

TEST(GtkClipboardReader, APressWhileACaptureReadsTheClipboardStartsNone) {
  test::open_display();
  test::TempDir dir;
  const test::Bytes png = good_png();
  const auto file = write_good_png(dir, png);
  test::TestApp app;
  auto [wake_tx, wake_rx] = make_channel<Wake>();
  auto [upload_tx, upload_rx] = make_upload_queue();
  app.app().manage(std::make_shared<DaemonHandle>(DaemonHandle{wake_tx, upload_tx}));
  GtkLoop loop;
  GtkClipboardReader clipboard(loop);
  CaptureShortcut shortcut(clipboard);
  {
    test::SelectionOwner owner(test::SelectionOwner::Answer::kAtOnce,
                               test::SelectionOwner::Answer::kDrip, 100ms, png);
    ASSERT_TRUE(owner.owns());
    for (int press = 0; press < 8; ++press) {
      shortcut.on_capture_shortcut(app, ShortcutState::kPressed);
      test::pump_for(50ms);
    }
    EXPECT_EQ(owner.most_readers_at_once(), 1);
    EXPECT_EQ(owner.image_requests(), 1);
    // Its end, short of its deadline: what came of the image is no image.
    owner.finish();
    ASSERT_TRUE(test::pump_until([&] { return !app.notifier.shown().empty(); }));
    EXPECT_EQ(app.notifier.shown(), (std::vector<test::Notification>{{"Vandrel", kNoImageNotice}}));
  }
  app.app().runtime().join_all();

  ClipboardOwner good(file, "image/png");
  shortcut.on_capture_shortcut(app, ShortcutState::kPressed);
  std::optional<std::filesystem::path> queued;
  ASSERT_TRUE(test::pump_until([&] { return (queued = upload_rx.try_recv()).has_value(); }));
  const auto saved = test::read_png_file(*queued);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->width, 16u);
}

}  // namespace
}  // namespace vandrel
