/*
 * Tests save_config, which writes the settings as two-space-indented JSON in a fixed field order.
 * The cases show the new file replaces the old through a rename: a failed save leaves the old
 * bytes, no extra files remain, and a concurrent load or a killed process sees only the whole old
 * or new record. A file that fails to parse is kept beside it as config.json.damaged, while a file
 * that cannot be read stops the save. The file is kept at mode 0600 and its folder at 0700, and
 * config_path throws FatalError when the app has no roaming folder.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "app/build_settings.h"
#include "config/config.h"
#include "config/config_printer.h"
#include "config/file_access.h"
#include "support/file_modes.h"
#include "support/test_app.h"
#include "util/fatal.h"
#include "util/read_file.h"

namespace vandrel {
namespace {

using test::TestApp;

// Dereferences the read result, so the file must exist when this is called.
std::string saved_bytes(TestApp& t) { return *read_file(config_path(t)); }

// Lists every name in the folder, so tests can confirm that no temporary or extra file is left
// behind.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(SaveConfig, WritesTheDefaultsWithEmptyFolderBracketsOnTheKeysLine) {
  TestApp t;
  // The roaming folder does not exist yet, so the save must create the whole chain of folders.
  ASSERT_FALSE(std::filesystem::exists(t.roaming()));
  ASSERT_TRUE(save_config(t, default_config()).ok());
  // The expected text is two-space indented, has no final line feed, and writes the empty folder
  // list as [] on the key's own line.
  EXPECT_EQ(saved_bytes(t), std::string("{\n"
                                        "  \"api_base\": \"") +
                                build::kDefaultApiBase +
                                "\",\n"
                                "  \"api_key_header\": \"authorization\",\n"
                                "  \"upload_field\": \"files\",\n"
                                "  \"watch_folders\": [],\n"
                                "  \"autostart\": true\n"
                                "}");
  EXPECT_EQ(load_config(t), default_config());
  // Only the file itself is left in the folder.
  EXPECT_EQ(folder_entries(config_path(t).parent_path()), std::vector<std::string>{"config.json"});
}

TEST(SaveConfig, EscapesOnlyWhatJsonRequiresAndReadsBackTheSameRecord) {
  TestApp t;
  const AppConfig config{
      .api_base = "https://a.example/\x7f/",
      .api_key_header = "X-\"Key\"",
      .upload_field = "a\b\t\n\f\r\x01\x1f/",
      .watch_folders = {"C:\\Users\\Dana\\My Inbox", "/home/dana/\xD7\x93\xD7\xA0\xD7\x94 \"in\"",
                        "\xF0\x9F\x93\x84"},
      .autostart = false,
  };
  ASSERT_TRUE(save_config(t, config).ok());
  EXPECT_EQ(saved_bytes(t),
            "{\n"
            "  \"api_base\": \"https://a.example/\x7f/\",\n"
            "  \"api_key_header\": \"X-\\\"Key\\\"\",\n"
            "  \"upload_field\": \"a\\b\\t\\n\\f\\r\\u0001\\u001f/\",\n"
            "  \"watch_folders\": [\n"
            "    \"C:\\\\Users\\\\Dana\\\\My Inbox\",\n"
            "    \"/home/dana/\xD7\x93\xD7\xA0\xD7\x94 \\\"in\\\"\",\n"
            "    \"\xF0\x9F\x93\x84\"\n"
            "  ],\n"
            "  \"autostart\": false\n"
            "}");
  EXPECT_EQ(load_config(t), config);
}

TEST(SaveConfig, ReplacesTheWholeEarlierContent) {
  TestApp t;
  std::filesystem::create_directories(config_path(t).parent_path());
  // The old content of 10000 spaces plus an object must be fully replaced, leaving no tail behind
  // the new text.
  std::ofstream(config_path(t)) << std::string(10000, ' ') << "{\"autostart\": false}";
  AppConfig config = default_config();
  config.watch_folders = {"/one"};
  ASSERT_TRUE(save_config(t, config).ok());
  EXPECT_EQ(load_config(t), config);
  EXPECT_EQ(saved_bytes(t).size(), std::filesystem::file_size(config_path(t)));
  EXPECT_LT(saved_bytes(t).size(), 300u);
}

TEST(SaveConfig, IntoAnUnwritableFolderFailsAndKeepsTheOldFile) {
  TestApp t;
  AppConfig old_config = default_config();
  old_config.autostart = false;
  ASSERT_TRUE(save_config(t, old_config).ok());
  const std::string old_bytes = saved_bytes(t);
  const auto folder = config_path(t).parent_path();
  // A 0555 folder allows no new entries, so the new file cannot be created and the old one stays.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

  Status saved;
  test::run_without_permission_override([&] { saved = save_config(t, default_config()); });
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_FALSE(saved.ok());
  // Errors read as the system message followed by "(os error N)".
  EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
  EXPECT_EQ(saved_bytes(t), old_bytes);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"config.json"});
}

// The folder can be written and entered but not opened, so its flush after the rename fails;
// the file holds the new settings all the same.
TEST(SaveConfig, ASaveWhoseRenameTookPlaceSucceeds) {
  TestApp t;
  ASSERT_TRUE(save_config(t, default_config()).ok());
  const auto folder = config_path(t).parent_path();
  // Mode 0300 allows writing and entering but not reading the folder, so opening it for the flush
  // fails after the rename has already put the new file in place.
  ASSERT_EQ(chmod(folder.c_str(), 0300), 0);
  AppConfig config = default_config();
  config.watch_folders = {"/home/dana/Inbox"};

  Status saved = make_error("not run");
  test::run_without_permission_override([&] { saved = save_config(t, config); });
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(load_config(t), config);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"config.json"});
}

// A settings file with one typo still names the user's folders: the save keeps it beside.
TEST(SaveConfig, KeepsADamagedFileAsConfigJsonDamaged) {
  const std::string valid = "{\"watch_folders\": [\"/home/dana/Inbox\"]}";
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: no config.json
    bool kept;
  } cases[] = {
      {"no file", std::nullopt, false},
      {"valid", valid, false},
      {"trailing comma", "{\"watch_folders\": [\"/home/dana/Inbox\",]}", true},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, true},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    const auto damaged = config_path(t).string() + ".damaged";
    if (c.bytes) {
      std::filesystem::create_directories(config_path(t).parent_path());
      std::ofstream(config_path(t), std::ios::binary) << *c.bytes;
    }
    AppConfig config = default_config();
    config.autostart = false;
    ASSERT_TRUE(save_config(t, config).ok());
    // A second save finds valid settings and leaves the kept copy as it is.
    ASSERT_TRUE(save_config(t, config).ok());
    EXPECT_EQ(load_config(t), config);
    ASSERT_EQ(std::filesystem::exists(damaged), c.kept);
    if (c.kept) {
      EXPECT_EQ(*read_file(damaged), *c.bytes);
    }
  }
}

// Over an earlier version's readable file (with a typo) in a readable folder, too.
TEST(SaveConfig, TheSettingsAreForTheUserAlone) {
  // A usual umask of 022 would let new files be readable by others, so the 0600 and 0700 modes
  // must come from the save itself.
  const test::ScopedUmask usual(022);
  using test::mode_of;
  TestApp t;
  const auto folder = config_path(t).parent_path();
  ASSERT_TRUE(save_config(t, default_config()).ok());
  EXPECT_EQ(mode_of(config_path(t)), 0600);
  EXPECT_EQ(mode_of(folder), 0700);

  // The trailing comma makes this file fail to parse, so the next save keeps it as .damaged; the
  // modes are loosened as an earlier version could have left them.
  std::ofstream(config_path(t)) << "{\"autostart\": true,}";
  ASSERT_EQ(chmod(config_path(t).c_str(), 0644), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(t.roaming().c_str(), 0755), 0);
  ASSERT_TRUE(save_config(t, default_config()).ok());
  EXPECT_EQ(mode_of(config_path(t)), 0600);
  // The kept copy is tightened to 0600 too.
  EXPECT_EQ(mode_of(config_path(t).string() + ".damaged"), 0600);
  EXPECT_EQ(mode_of(folder), 0700);
  EXPECT_EQ(mode_of(t.roaming()), 0755) << "the roaming folder is not the program's";
}

TEST(SaveConfig, LeavesAFileThatCannotBeReadAlone) {
  TestApp t;
  AppConfig old_config = default_config();
  old_config.watch_folders = {"/home/dana/Inbox"};
  ASSERT_TRUE(save_config(t, old_config).ok());
  const std::string old_bytes = saved_bytes(t);
  // The save reads the existing file before writing. With read permission gone it stops with that
  // read error, and the file and folder stay as they were.
  ASSERT_EQ(chmod(config_path(t).c_str(), 0), 0);

  Status saved;
  test::run_without_permission_override([&] { saved = save_config(t, default_config()); });
  ASSERT_EQ(chmod(config_path(t).c_str(), 0600), 0);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "config.json could not be read: Permission denied (os error 13)");
  EXPECT_EQ(saved_bytes(t), old_bytes);
  EXPECT_EQ(folder_entries(config_path(t).parent_path()), std::vector<std::string>{"config.json"});
}

TEST(SaveConfig, FailsWithTheFolderErrorWhenTheFolderCannotBeMade) {
  TestApp t;
  // A file where the roaming folder should be makes folder creation fail with ENOTDIR.
  std::ofstream(t.roaming()) << "a file where the folder should be";
  const Status saved = save_config(t, default_config());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

TEST(SaveConfig, AConcurrentLoadSeesOnlyWholeRecords) {
  TestApp t;
  AppConfig first = default_config();
  first.autostart = false;
  // Large records make each write take long enough for loads to land in the middle of saves.
  first.watch_folders.assign(200, std::string(200, 'a'));
  AppConfig second = default_config();
  second.api_base = "https://b.example";
  second.watch_folders.assign(100, std::string(300, 'b'));
  ASSERT_TRUE(save_config(t, first).ok());

  std::atomic<bool> done{false};
  std::thread saver([&] {
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(save_config(t, i % 2 == 0 ? second : first).ok());
    }
    done = true;
  });
  int loads = 0;
  int mismatches = 0;
  // Loads continue until the saver finishes and at least 100 have run.
  while (!done || loads < 100) {
    const AppConfig loaded = load_config(t);
    // Anything other than the two records counts, including the defaults a half-written file would
    // produce.
    if (loaded != first && loaded != second) ++mismatches;
    ++loads;
  }
  saver.join();
  EXPECT_EQ(mismatches, 0) << "of " << loads << " loads";
}

// A process killed while it saves leaves exactly the old or the new file behind.
TEST(SaveConfig, AKilledSaveLeavesTheOldOrTheNewFile) {
  TestApp t;
  AppConfig first = default_config();
  // About 400 KB of folders make each save last long enough to be killed partway through.
  first.watch_folders.assign(2000, std::string(200, 'a'));
  AppConfig second = default_config();
  second.autostart = false;
  second.watch_folders.assign(1000, std::string(300, 'b'));
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(save_config(t, first).ok());
  const std::string first_bytes = saved_bytes(t);
  ASSERT_TRUE(save_config(t, second).ok());
  const std::string second_bytes = saved_bytes(t);
  // Two saves were timed, so halving gives the mean duration of one.
  const auto one_save = (std::chrono::steady_clock::now() - before) / 2;

  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    int started[2];
    // The child writes one byte to the pipe before each save, so the parent knows how many saves
    // have begun.
    ASSERT_EQ(pipe(started), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(started[0]);
      for (int i = 0; i < 100000; ++i) {
        // Says that a save begins, then saves; the parent kills it somewhere inside one.
        if (write(started[1], "s", 1) != 1) _exit(1);
        (void)save_config(t, i % 2 == 0 ? first : second);
      }
      _exit(0);
    }
    close(started[1]);
    // The fixed seed makes the choice of 1 to 4 saves, and the kill delay, repeat on every run.
    const int saves_begun = 1 + static_cast<int>(random() % 4);
    char byte;
    for (int i = 0; i < saves_begun; ++i) ASSERT_EQ(read(started[0], &byte, 1), 1);
    // Not a wait for anything: it spreads the moments of the kill over the whole save.
    const auto kill_at = std::chrono::steady_clock::now() +
                         one_save * std::uniform_real_distribution<>(0.0, 1.5)(random);
    while (std::chrono::steady_clock::now() < kill_at) {
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(started[0]);

    const std::string bytes = saved_bytes(t);
    // The file must equal one of the two complete byte strings exactly.
    EXPECT_TRUE(bytes == first_bytes || bytes == second_bytes)
        << "round " << round << ": " << bytes.size() << " bytes";
  }
}

TEST(ConfigPath, WithoutARoamingFolderIsAFatalError) {
  TestApp t;
  // The folders given include no roaming entry, so the config location cannot be found.
  const auto handle = t.make_app(KnownFolders{.local_data = t.local(), .desktop = t.desktop()});
  const App& app = *handle;
  for (const auto& operation : std::vector<std::function<void()>>{
           [&] { (void)config_path(app); },
           [&] { (void)load_config(app); },
           [&] { (void)save_config(app, default_config()); },
       }) {
    try {
      operation();
      ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
      // Each of the three operations must throw FatalError with this message instead of returning.
      EXPECT_STREQ(e.what(), "no app config dir");
    }
  }
  // A TestApp with its roaming folder keeps the settings under an app folder inside it.
  EXPECT_EQ(config_path(t), t.roaming() / "io.vandrel.desktop" / "config.json");
}

}  // namespace
}  // namespace vandrel
