/*
 * Checks the whole clipboard capture path: the clipboard image, offered as PNG or as a
 * device-independent bitmap, is decoded and saved as an 8-bit RGBA PNG named by the UTC second.
 * The saved file is then put on the upload queue and announced, and the clipboard is always closed
 * before any notice appears. The fixture gives a TestApp a daemon handle and keeps the receiving
 * ends of its wake and upload channels. It also sets the fake clock to a fixed press time and
 * stores an API key, so a queued capture shows the "sent" notice. Each case takes a fresh
 * FakeClipboard. The helpers build images, either hand-laid bitmaps or PNGs written by libpng,
 * together with the pixels the saved file must hold. Further tests cover the open retries and
 * their pauses, the shared ten-second budget, one capture at a time from the shortcut, distinct
 * names within one second, file modes and the fallback folder.
 */
#include "capture/capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>

#include "app/shared_state.h"
#include "capture/fake_clipboard.h"
#include "capture/images.h"
#include "credentials/api_key_store.h"
#include "runtime/runtime.h"
#include "support/file_modes.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Bytes;
using test::Notification;

// Expected whenever nothing usable could be read; its text is the same constant the capture code
// shows, so only the title and the constant are compared.
const Notification kNoImage{"Vandrel", kNoImageNotice};
// The whole notification is compared, so both the title and the text must match exactly after one
// file has been queued.
const Notification kQueuedOne{"Vandrel", "מסמך אחד נשלח לונדרל"};

// 2026-12-16 10:45:01 UTC.
const Clock::UtcTime kPressTime =
    std::chrono::sys_days{std::chrono::December / 16 / 2026} + 10h + 45min + 1s;

// Pixels are row-major, four bytes each; for example, solid(10, 5, ...) yields 200 bytes of the
// same RGBA value.
RgbaImage solid(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
  RgbaImage image{width, height, {}};
  for (uint32_t i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  return image;
}

// A 32-bit bitmap with a v5 header whose alpha mask is 0xFF000000: pixel (x, y) has blue x * 9,
// green y * 7, red 200 and alpha x * 16 + y.
Bytes bitmap_with_alpha(RgbaImage& expected) {
  // The nonzero alpha mask is what makes the decoder take the fourth byte as alpha rather than
  // padding.
  test::DibLayout layout{
      .header_size = 124, .width = 16, .height = 8, .bits = 32, .alpha_mask = 0xFF000000};
  expected = {16, 8, Bytes(16 * 8 * 4)};
  for (int row = 0; row < 8; ++row) {
    // A positive height means stored row 0 is the bottom line of the image, so y runs from 7 down
    // to 0.
    const int y = 7 - row;  // bottom-up
    Bytes stored;
    for (int x = 0; x < 16; ++x) {
      // Alpha x * 16 + y is distinct for each pixel and peaks at 15 * 16 + 7 = 247, so it never
      // wraps; at x = 15, y = 7 the stored pixel is blue 135, green 49.
      const uint8_t b = uint8_t(x * 9), g = uint8_t(y * 7), r = 200, a = uint8_t(x * 16 + y);
      stored.insert(stored.end(), {b, g, r, a});
      uint8_t* p = expected.pixels.data() + (y * 16 + x) * 4;
      // The expected image is top-down and in RGBA order, while the stored row above is BGRA.
      p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
    layout.rows.push_back(stored);
  }
  return test::make_dib(layout);
}

// Every pixel is stored as blue 30, green 20, red 10, so the expected pixel is {10, 20, 30, 255}.
// Each 30-byte row is padded to 32 by make_dib, and since all rows are equal, bottom-up order
// cannot show in the result.
Bytes bitmap_without_alpha(RgbaImage& expected) {
  test::DibLayout layout{.header_size = 40, .width = 10, .height = 5, .bits = 24};
  layout.rows.assign(5, Bytes{});
  for (auto& row : layout.rows)
    for (int x = 0; x < 10; ++x) row.insert(row.end(), {30, 20, 10});
  expected = solid(10, 5, {10, 20, 30, 255});
  return test::make_dib(layout);
}

// A 16-bit grey PNG whose levels are exact multiples of 257, so their 8-bit value is plain.
Bytes grey16_png(RgbaImage& expected) {
  test::PngLayout layout{
      .width = 5, .height = 3, .colour_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 16};
  expected = {5, 3, {}};
  for (uint32_t y = 0; y < 3; ++y) {
    Bytes row;
    for (uint32_t x = 0; x < 5; ++x) {
      // Levels reach 4 * 50 + 2 = 202. Two equal bytes form the 16-bit sample level * 257 (101
      // gives 0x6565), whose high byte is the 8-bit level.
      const uint8_t level = uint8_t(x * 50 + y);
      row.insert(row.end(), {level, level});  // level * 257, big-endian
      expected.pixels.insert(expected.pixels.end(), {level, level, level, 255});
    }
    layout.rows.push_back(row);
  }
  return test::make_png(layout);
}

// A 2-bit palette PNG with transparency on its first two entries.
Bytes palette_png(RgbaImage& expected) {
  test::PngLayout layout{
      .width = 4, .height = 2, .colour_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 2};
  // Entries 0 and 1 take alpha 0 and 128 from the tRNS values; entries 2 and 3 have none and stay
  // opaque, as colour[] below expects.
  layout.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 8, 7}};
  layout.transparency = {0, 128};
  // Indices are packed two bits each from the high bit down: the first row reads 0, 1, 2, 3 and
  // the second reads 3, 2, 1, 0, matching the index list used for expected.
  layout.rows = {{0b00011011}, {0b11100100}};
  const std::array<uint8_t, 4> colour[] = {
      {255, 0, 0, 0}, {0, 255, 0, 128}, {0, 0, 255, 255}, {9, 8, 7, 255}};
  expected = {4, 2, {}};
  for (int index : {0, 1, 2, 3, 3, 2, 1, 0})
    expected.pixels.insert(expected.pixels.end(), colour[index].begin(), colour[index].end());
  return test::make_png(layout);
}

// Each 16-bit sample has equal bytes, so its high byte is the 8-bit value: the two pixels come out
// as {1, 2, 3} and {250, 251, 252}, both opaque.
Bytes rgb16_png(RgbaImage& expected) {
  test::PngLayout layout{
      .width = 2, .height = 1, .colour_type = PNG_COLOR_TYPE_RGB, .bit_depth = 16};
  layout.rows = {{1, 1, 2, 2, 3, 3, 250, 250, 251, 251, 252, 252}};
  expected = {2, 1, {1, 2, 3, 255, 250, 251, 252, 255}};
  return test::make_png(layout);
}

class Capture : public ::testing::Test {
 protected:
  Capture() {
    // Only the senders go into the managed DaemonHandle for the capture code to use; the receivers
    // are kept so queued() can see what was sent.
    auto [wake_tx, wake_rx] = make_channel<Wake>();
    auto [upload_tx, upload_rx] = make_upload_queue();
    wake_rx_ = std::move(wake_rx);
    upload_rx_ = std::move(upload_rx);
    app_.app().manage(std::make_shared<DaemonHandle>(DaemonHandle{wake_tx, upload_tx}));
    // Every capture in these tests takes its file name from this instant unless a test resets the
    // clock.
    app_.clock.set_utc(kPressTime);
    // Paired, so that a queued capture is announced as sent.
    EXPECT_TRUE(store_api_key(app_, "vk_key").ok());
    // Whatever the capture shows or queues, the clipboard has been given back first.
    app_.notifier.on_show([this] { EXPECT_FALSE(clipboard_->is_open()); });
  }

  // The notifier check in the constructor reads clipboard_ through `this` when a notice is shown,
  // so replacing the pointer here makes it check the clipboard the current case uses.
  test::FakeClipboard& fresh_clipboard() {
    clipboard_ = std::make_unique<test::FakeClipboard>();
    return *clipboard_;
  }
  // Drains the queue without blocking, so each call returns only the paths sent since the previous
  // call.
  std::vector<fs::path> queued() {
    std::vector<fs::path> paths;
    while (auto path = upload_rx_.try_recv()) paths.push_back(std::move(*path));
    return paths;
  }
  // A folder that does not exist yields an empty list; sorting makes the comparison independent of
  // directory order.
  std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    if (fs::exists(folder))
      for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  test::TestApp app_;
  // Tests that do not call fresh_clipboard() use this one.
  std::unique_ptr<test::FakeClipboard> clipboard_ = std::make_unique<test::FakeClipboard>();
  Receiver<Wake> wake_rx_;
  UploadReceiver upload_rx_;
};

TEST_F(Capture, SavesTheClipboardImageAsRgbaPngAndQueuesIt) {
  struct Case {
    std::string name;
    Bytes png;  // offered as "PNG" when not empty
    Bytes dib;  // offered as the bitmap when not empty
    RgbaImage expected;
  };
  std::vector<Case> cases(6);
  cases[0].name = "16-bit grey PNG";
  cases[0].png = grey16_png(cases[0].expected);
  cases[1].name = "palette PNG with transparency";
  cases[1].png = palette_png(cases[1].expected);
  cases[2].name = "16-bit colour PNG";
  cases[2].png = rgb16_png(cases[2].expected);
  cases[3].name = "32-bit bitmap with alpha";
  cases[3].dib = bitmap_with_alpha(cases[3].expected);
  cases[4].name = "24-bit bitmap without alpha";
  cases[4].dib = bitmap_without_alpha(cases[4].expected);
  // Both formats are offered but the expected pixels come from the PNG, so the PNG must win; the
  // bitmap's expected image is discarded.
  cases[5].name = "PNG taken over a bitmap";
  cases[5].png = palette_png(cases[5].expected);
  RgbaImage unused;
  cases[5].dib = bitmap_without_alpha(unused);

  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    test::FakeClipboard& clipboard = fresh_clipboard();
    if (!c.png.empty()) clipboard.put(ClipboardFormat::kPng, c.png);
    if (!c.dib.empty()) clipboard.put(ClipboardFormat::kDib, c.dib);
    // A separate folder per case keeps each save from meeting the previous case's file of the same
    // second and getting a numbered name.
    const fs::path folder = app_.root() / ("case" + std::to_string(i)) / "captures";

    capture_clipboard_image(app_, clipboard, folder);

    const fs::path saved = folder / "capture-20261216-104501.png";
    EXPECT_EQ(files_in(folder), std::vector<fs::path>{saved});
    EXPECT_EQ(queued(), std::vector<fs::path>{saved});
    EXPECT_EQ(app_.notifier.shown().back(), kQueuedOne);
    // Exactly one read even when both formats are offered: the bitmap is not read once the PNG has
    // been.
    EXPECT_EQ(clipboard.reads(), 1);
    EXPECT_FALSE(clipboard.is_open());
    EXPECT_EQ(test::read_png_file(saved), c.expected);
  }
}

TEST_F(Capture, WithoutAnImageShowsTheNoImageNoticeAndMakesNoFile) {
  RgbaImage unused;
  const Bytes good_png = grey16_png(unused), good_dib = bitmap_with_alpha(unused);
  Bytes damaged_png = good_png;
  // Dropping the last 20 bytes leaves a file that ends early, so decoding fails after the read.
  damaged_png.resize(damaged_png.size() - 20);
  // Past 64 megapixels by one row, with a few bytes of content.
  const Bytes huge_png = test::claiming_size(good_png, 8193, 8192);
  // 8193 * 8192 = 67,117,056 pixels, which is 8192 past 64 * 1024 * 1024 while the data stays
  // small.
  const Bytes huge_dib = test::claiming_dib_size(good_dib, 8193, 8192);
  struct Case {
    std::string name;
    std::function<void(test::FakeClipboard&)> fill;
    int reads;
  };
  const Case cases[] = {
      {"only text", [](auto&) {}, 0},
      {"damaged PNG beside a good bitmap",
       [&](auto& c) {
         c.put(ClipboardFormat::kPng, damaged_png);
         c.put(ClipboardFormat::kDib, good_dib);
       },
       1},
      {"unreadable PNG beside a good bitmap",
       [&](auto& c) {
         c.put_unreadable(ClipboardFormat::kPng);
         c.put(ClipboardFormat::kDib, good_dib);
       },
       1},
      {"unreadable bitmap", [](auto& c) { c.put_unreadable(ClipboardFormat::kDib); }, 1},
      {"PNG of more than 64 megapixels", [&](auto& c) { c.put(ClipboardFormat::kPng, huge_png); },
       1},
      {"bitmap of more than 64 megapixels",
       [&](auto& c) { c.put(ClipboardFormat::kDib, huge_dib); }, 1},
      {"bitmap shorter than its header",
       [&](auto& c) {
         // 123 bytes is one short of a 124-byte v5 header.
         c.put(ClipboardFormat::kDib, Bytes(good_dib.begin(), good_dib.begin() + 123));
       },
       1},
      {"clipboard held through all six attempts",
       [&](auto& c) {
         c.put(ClipboardFormat::kPng, good_png);
         c.hold_for(6);
       },
       0},
  };
  // Notices accumulate in the shared app_, so each case must add exactly one.
  size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeClipboard& clipboard = fresh_clipboard();
    c.fill(clipboard);
    // The same folder serves every case because none may create it.
    const fs::path folder = app_.root() / "captures";

    capture_clipboard_image(app_, clipboard, folder);

    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(queued().empty());
    const auto notices = app_.notifier.shown();
    ASSERT_EQ(notices.size(), ++shown);
    EXPECT_EQ(notices.back(), kNoImage);
    EXPECT_EQ(clipboard.reads(), c.reads);
    EXPECT_FALSE(clipboard.is_open());
  }
}

TEST_F(Capture, OpensTheClipboardInSixAttemptsFiveMillisecondsApart) {
  const std::vector<Clock::Duration> five_pauses(5, 5ms);
  // With 5 refusals the sixth attempt opens; with 6 all fail. Both cases make exactly 6 attempts,
  // with one 5 ms pause between consecutive attempts and none after the last.
  for (const int held : {5, 6}) {
    SCOPED_TRACE(held);
    // A separate app with no daemon handle is enough, since read_clipboard_image only reads.
    test::TestApp app;
    test::FakeClipboard clipboard;
    RgbaImage unused;
    clipboard.put(ClipboardFormat::kDib, bitmap_without_alpha(unused));
    clipboard.hold_for(held);
    EXPECT_EQ(read_clipboard_image(app, clipboard).has_value(), held < 6);
    EXPECT_EQ(clipboard.attempts(), 6);
    EXPECT_EQ(app.clock.sleeps(), five_pauses);
  }
}

// Within a clipboard call: takes `duration` of the fake clock, or all the time the call was
// given and then fails, as a reader that gives up at its deadline.
test::FakeClipboard::During takes(test::FakeClock& clock, Clock::Duration duration) {
  // Advances the clock by the shorter of the two times and succeeds only if the call fit. For
  // example, 1h against 10s left advances 10s and fails.
  return [&clock, duration](Clock::Duration time_left) {
    clock.advance(std::min(duration, time_left));
    return duration <= time_left;
  };
}

TEST_F(Capture, ReadsTheClipboardWithinTenSecondsInAllAndPastThemShowsTheNoImageNotice) {
  struct Case {
    std::string name;
    int held;  // attempts to open that another program refuses
    Clock::Duration open_takes, read_takes;
    std::vector<Clock::Duration> open_times, read_times;  // the time each call is given
    bool image;
  };
  const Case cases[] = {
      {"an owner that answers at once", 0, 0s, 0s, {10s}, {10s}, true},
      {"a slow owner, in time", 0, 4s, 5s, {10s}, {6s}, true},
      {"an offer sent a byte now and then", 0, 0s, 1h, {10s}, {10s}, false},
      // No further attempt once the first has used up the time.
      {"targets that never come", 0, 1h, 0s, {10s}, {}, false},
      {"held twice, then too slow", 2, 3s, 7s, {10s, 10s - 5ms, 10s - 10ms}, {7s - 10ms}, false},
  };
  RgbaImage unused;
  const Bytes dib = bitmap_without_alpha(unused);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    test::FakeClipboard& clipboard = fresh_clipboard();
    clipboard.put(ClipboardFormat::kDib, dib);
    clipboard.hold_for(c.held);
    clipboard.during_open(takes(app_.clock, c.open_takes));
    clipboard.during_read(takes(app_.clock, c.read_takes));
    const fs::path folder = app_.root() / ("case" + std::to_string(i));
    // The fake clock carries over between cases, so elapsed time is measured from here.
    const auto start = app_.clock.elapsed();

    capture_clipboard_image(app_, clipboard, folder);

    EXPECT_EQ(clipboard.open_times(), c.open_times);
    EXPECT_EQ(clipboard.read_times(), c.read_times);
    EXPECT_LE(app_.clock.elapsed() - start, 10s);
    EXPECT_EQ(app_.notifier.shown().back(), c.image ? kQueuedOne : kNoImage);
    EXPECT_EQ(files_in(folder).size(), c.image ? 1u : 0u);
    EXPECT_EQ(queued().size(), c.image ? 1u : 0u);
    EXPECT_FALSE(clipboard.is_open());
  }
}

TEST_F(Capture, APressWhileACaptureRunsStartsNone) {
  RgbaImage expected;
  clipboard_->put(ClipboardFormat::kDib, bitmap_with_alpha(expected));
  std::promise<void> reading, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  // Only the first read blocks, signalling that it has started and waiting for the release, so one
  // capture is known to be in flight while the further presses arrive.
  clipboard_->during_read([&](Clock::Duration) {
    if (first.exchange(false)) {
      reading.set_value();
      released.wait();
    }
    return true;
  });
  CaptureShortcut shortcut(*clipboard_);

  shortcut.on_capture_shortcut(app_, ShortcutState::kPressed);
  reading.get_future().wait();
  for (int press = 0; press < 7; ++press)
    shortcut.on_capture_shortcut(app_, ShortcutState::kPressed);
  release.set_value();
  app_.app().runtime().join_all();
  // One attempt shows that none of the seven presses made during the capture opened the clipboard.
  EXPECT_EQ(clipboard_->attempts(), 1);
  EXPECT_EQ(queued().size(), 1u);

  // Once it has ended, the next press captures again; so it does after a capture that ended by
  // an exception, which also gave the clipboard back.
  shortcut.on_capture_shortcut(app_, ShortcutState::kPressed);
  app_.app().runtime().join_all();
  EXPECT_EQ(clipboard_->attempts(), 2);
  // queued() drained the earlier path, so 1 here is the second capture's file.
  EXPECT_EQ(queued().size(), 1u);
  // The capture that ends by this exception must still close the clipboard and allow the next
  // press.
  clipboard_->during_read([](Clock::Duration) -> bool { throw std::bad_alloc(); });
  shortcut.on_capture_shortcut(app_, ShortcutState::kPressed);
  app_.app().runtime().join_all();
  EXPECT_FALSE(clipboard_->is_open());
  clipboard_->during_read(nullptr);
  shortcut.on_capture_shortcut(app_, ShortcutState::kPressed);
  app_.app().runtime().join_all();
  EXPECT_EQ(clipboard_->attempts(), 4);
  // The exception-ended capture queued nothing, and the fourth capture queued one file.
  EXPECT_EQ(queued().size(), 1u);
}

TEST_F(Capture, NamesByTheUtcSecondAndNeverOverwritesACaptureOfTheSameSecond) {
  // Local time is already the next year here; the name keeps the UTC date.
  const char* old_tz = std::getenv("TZ");
  ::setenv("TZ", "Pacific/Kiritimati", 1);
  ::tzset();
  // Pacific/Kiritimati is UTC+14, so local time is already in the following year; the clock sits 1
  // ms before the UTC second ends, and the three captures share that second.
  app_.clock.set_utc(std::chrono::sys_days{std::chrono::December / 31 / 2026} + 23h + 59min + 59s +
                     999ms);
  const fs::path folder = app_.root() / "captures";
  std::vector<RgbaImage> images;
  for (const uint8_t level : {uint8_t(10), uint8_t(20), uint8_t(30)}) {
    fresh_clipboard();
    RgbaImage image = solid(3, 3, {level, level, level, 255});
    // The negative height makes the rows top-down; header_size keeps its 124-byte default.
    test::DibLayout layout{.width = 3, .height = -3, .bits = 32, .alpha_mask = 0xFF000000};
    layout.rows.assign(3, Bytes{});
    for (auto& row : layout.rows)
      for (int x = 0; x < 3; ++x) row.insert(row.end(), {level, level, level, 255});
    clipboard_->put(ClipboardFormat::kDib, test::make_dib(layout));
    capture_clipboard_image(app_, *clipboard_, folder);
    images.push_back(image);
  }
  // TZ is restored before any expectation, so a failure cannot leave it changed for later tests.
  if (old_tz)
    ::setenv("TZ", old_tz, 1);
  else
    ::unsetenv("TZ");
  ::tzset();

  const std::vector<fs::path> names = {folder / "capture-20261231-235959.png",
                                       folder / "capture-20261231-235959-2.png",
                                       folder / "capture-20261231-235959-3.png"};
  EXPECT_EQ(queued(), names);
  // Sorted order puts the numbered names first because '-' sorts before '.' after the shared stem.
  EXPECT_EQ(files_in(folder), (std::vector<fs::path>{names[1], names[2], names[0]}));
  // Each file holds its own grey level, so no later capture overwrote an earlier one.
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(test::read_png_file(names[i]), images[i]);
}

TEST_F(Capture, ShortcutPressCapturesIntoTheRoamingFolderAndReleaseDoesNothing) {
  RgbaImage expected;
  clipboard_->put(ClipboardFormat::kDib, bitmap_with_alpha(expected));
  CaptureShortcut shortcut(*clipboard_);

  // A release must neither open the clipboard nor show any notice.
  shortcut.on_capture_shortcut(app_, ShortcutState::kReleased);
  app_.app().runtime().join_all();
  EXPECT_EQ(clipboard_->attempts(), 0);
  EXPECT_TRUE(app_.notifier.shown().empty());

  shortcut.on_capture_shortcut(app_, ShortcutState::kPressed);
  app_.app().runtime().join_all();
  const fs::path saved =
      app_.roaming() / "io.vandrel.desktop" / "captures" / "capture-20261216-104501.png";
  EXPECT_EQ(queued(), std::vector<fs::path>{saved});
  EXPECT_EQ(test::read_png_file(saved), expected);
}

TEST_F(Capture, WithoutARoamingFolderCapturesUnderTheCurrentDirectory) {
  // An app without known folders saves to a relative captures folder; it needs its own daemon
  // handle because it is not app_.
  const auto app = app_.make_app(KnownFolders{});
  EXPECT_EQ(captures_folder(*app), fs::path(".") / "captures");

  RgbaImage expected;
  clipboard_->put(ClipboardFormat::kDib, bitmap_without_alpha(expected));
  auto [wake_tx, wake_rx] = make_channel<Wake>();
  auto [upload_tx, upload_rx] = make_upload_queue();
  app->manage(std::make_shared<DaemonHandle>(DaemonHandle{wake_tx, upload_tx}));
  const fs::path old_dir = fs::current_path();
  // The working directory moves to the test root so the relative folder lands there, and it is
  // restored afterwards.
  fs::current_path(app_.root());
  CaptureShortcut(*clipboard_).on_capture_shortcut(*app, ShortcutState::kPressed);
  app->runtime().join_all();
  fs::current_path(old_dir);

  // The queued path stays relative, just as captures_folder returned it.
  EXPECT_EQ(upload_rx.try_recv(), fs::path(".") / "captures" / "capture-20261216-104501.png");
  EXPECT_EQ(test::read_png_file(app_.root() / "captures" / "capture-20261216-104501.png"),
            expected);
}

TEST_F(Capture, TheImageIsPrivateInAPrivateFolder) {
  // Under umask 022 new files would be 0644 and folders 0755, so the expected 0600 and 0700 must
  // be set by the capture code itself.
  const test::ScopedUmask usual(022);
  RgbaImage unused;
  const auto first = captures_folder(app_);
  const auto earlier = app_.root() / "earlier" / "captures";
  // An existing 0755 folder must also be tightened to 0700 by the capture.
  fs::create_directories(earlier);
  ASSERT_EQ(chmod(earlier.c_str(), 0755), 0);
  for (const auto& folder : {first, earlier}) {
    SCOPED_TRACE(folder);
    fresh_clipboard().put(ClipboardFormat::kDib, bitmap_without_alpha(unused));
    capture_clipboard_image(app_, *clipboard_, folder);
    EXPECT_EQ(test::mode_of(folder / "capture-20261216-104501.png"), 0600);
    EXPECT_EQ(test::mode_of(folder), 0700);
  }
  // The roaming folder's own, made by the first capture.
  EXPECT_EQ(test::mode_of(first.parent_path()), 0700);
}

TEST_F(Capture, AFolderThatCannotBeMadeEndsTheCaptureSilently) {
  RgbaImage unused;
  clipboard_->put(ClipboardFormat::kDib, bitmap_without_alpha(unused));
  // A regular file at this path makes creating a folder beneath it fail.
  const fs::path blocker = app_.root() / "file";
  { std::ofstream(blocker) << "x"; }

  capture_clipboard_image(app_, *clipboard_, blocker / "captures");

  EXPECT_TRUE(queued().empty());
  // Unlike a missing image, a folder failure shows no notice at all.
  EXPECT_TRUE(app_.notifier.shown().empty());
}

}  // namespace
}  // namespace vandrel
