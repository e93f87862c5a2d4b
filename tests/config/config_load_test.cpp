/*
 * Tests load_config, which reads the JSON settings file and falls back to default_config whenever
 * the file is missing, unreadable, a folder, or invalid in any way, leaving the file's bytes
 * untouched. Two accepted shapes are checked: an object whose known fields are optional and whose
 * unknown fields are ignored, and an array of at most five values in field order. Byte-level
 * failures are covered too, including bad UTF-8, a byte-order mark, trailing text, and comments.
 * The error texts from read_app_config are checked, as is visit_config_field's exact-name
 * matching.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "app/build_settings.h"
#include "config/config.h"
#include "config/config_printer.h"
#include "config/file_access.h"
#include "support/test_app.h"
#include "util/read_file.h"

namespace vandrel {
namespace {

using test::TestApp;

// Binary mode writes NUL, byte-order-mark and invalid UTF-8 bytes to the file unchanged; the
// parent folders are created first.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

AppConfig with_autostart_off() {
  AppConfig config = default_config();
  config.autostart = false;
  return config;
}

TEST(LoadConfig, WithoutAFileGivesTheDefaults) {
  TestApp t;
  const AppConfig config = load_config(t);
  EXPECT_EQ(config.api_base, build::kDefaultApiBase);
  EXPECT_EQ(config.api_key_header, "authorization");
  EXPECT_EQ(config.upload_field, "files");
  EXPECT_TRUE(config.watch_folders.empty());
  EXPECT_TRUE(config.autostart);
  EXPECT_EQ(config, default_config());
}

// Every case holds something other than the defaults, so that a reader which kept part of the
// file would show it.
TEST(LoadConfig, AnyInvalidFileGivesAllDefaultsAndStaysUntouched) {
  // 100000 opening brackets that are never closed; the closed version of this nesting is accepted
  // in ReadsValidFiles.
  const std::string deep(100000, '[');
  const std::string cases[] = {
      "\xEF\xBB\xBF{\"autostart\": false}",                               // byte-order mark
      "{\"api_base\": \"https://a.example\xFF\"}",                        // not UTF-8
      "{\"api_base\": \"\xC0\xAF\"}",                                     // overlong form
      "{\"api_base\": \"\xED\xA0\x80\"}",                                 // encoded surrogate
      "{\"autostart\": false} x",                                         // trailing text
      "{\"autostart\": false}{}",                                         //
      std::string("{\"autostart\": false}\0", 21),                        // trailing NUL
      "{\"autostart\": false, \"autostart\": false}",                     // a field named twice
      "{\"api_base\": \"https://a.example\", \"autostart\": \"false\"}",  // wrong type
      "{\"api_base\": \"https://a.example\", \"watch_folders\": null}",
      "{\"api_base\": null, \"autostart\": false}",
      "{\"watch_folders\": [\"/a\", 1], \"autostart\": false}",
      "{\"watch_folders\": \"/a\", \"autostart\": false}",
      "{\"watch_folders\": [[\"/a\"]], \"autostart\": false}",
      "{\"api_key_header\": 5, \"autostart\": false}",
      "{\"autostart\": 0}",
      "{\"autostart\": 1e400}",
      "{\"x\": 1e400e5, \"autostart\": false}",
      "[\"https://a.example\", \"x\", \"y\", [], false, 1]",  // six elements
      "[\"https://a.example\", null]",
      "\"https://a.example\"",  // scalars
      "false",
      "null",
      "42",
      "",  // truncated and empty
      " \n ",
      "{\"api_base\": \"https://a.example\"",
      "{\"api_base\": \"https://a.example\", \"autostart\": fal",
      "[\"https://a.example\"",
      "// note\n{\"autostart\": false}",  // comments, trailing comma, other white space
      "{\"autostart\": false /* off */}",
      "{\"autostart\": false,}",
      "[\"https://a.example\",]",
      "\f{\"autostart\": false}",
      "\v{\"autostart\": false}",
      "{\"autostart\": false}\xC2\xA0",
      "{'autostart': false}",
      "{\"x\": " + deep + ", \"autostart\": false}",  // deep but never closed
      "{\"watch_folders\": [" + deep + "], \"autostart\": false}",
      "{\"x\": NaN, \"autostart\": false}",
      "{\"x\": 01, \"autostart\": false}",
      "{\"x\": \"\\ud800\", \"autostart\": false}",    // lone surrogate escape
      "{\"x\": \"tab\there\", \"autostart\": false}",  // raw control character
  };
  for (const std::string& bytes : cases) {
    // Only the first 80 bytes are printed, since some cases are about 100000 bytes long.
    SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 80)));
    TestApp t;
    write_bytes(config_path(t), bytes);
    EXPECT_EQ(load_config(t), default_config());
    // Loading must not rewrite, repair or move an invalid file.
    EXPECT_EQ(*read_file(config_path(t)), bytes);
  }
}

TEST(LoadConfig, UnreadableFileGivesTheDefaultsAndStaysUntouched) {
  TestApp t;
  write_bytes(config_path(t), "{\"autostart\": false}");
  // Mode 0 removes read permission, so opening the file fails.
  ASSERT_EQ(chmod(config_path(t).c_str(), 0), 0);
  AppConfig config;
  test::run_without_permission_override([&] { config = load_config(t); });
  EXPECT_EQ(config, default_config());
  ASSERT_EQ(chmod(config_path(t).c_str(), 0600), 0);
  EXPECT_EQ(*read_file(config_path(t)), "{\"autostart\": false}");
  // Once readable again, the same file loads with autostart off, which shows the defaults came
  // from the failed read and not from the file's content.
  EXPECT_EQ(load_config(t), with_autostart_off());
}

TEST(LoadConfig, AFolderInPlaceOfTheFileGivesTheDefaults) {
  TestApp t;
  // A directory at the file's path cannot be read as a file, so loading gives the defaults.
  std::filesystem::create_directories(config_path(t));
  EXPECT_EQ(load_config(t), default_config());
}

TEST(LoadConfig, ReadsValidFiles) {
  // An array holding only the base fills api_base and leaves the other four fields at their
  // defaults.
  AppConfig only_base = default_config();
  only_base.api_base = "https://a.example";
  AppConfig full{
      .api_base = "https://b.example/",
      .api_key_header = "X-Api-Key",
      .upload_field = "file",
      .watch_folders = {"/srv/in", "C:\\Users\\דנה\\Inbox"},
      .autostart = false,
  };
  AppConfig emoji = default_config();
  // The last case writes this value partly as JSON escapes and partly as raw bytes, and both forms
  // must decode to exactly these bytes.
  emoji.api_base = "aA\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBD";

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const struct {
    std::string bytes;
    AppConfig expected;
  } cases[] = {
      {"{\"autostart\": false}", with_autostart_off()},
      {"{\"Autostart\": true, \"API_BASE\": \"x\", \"autostart\": false}", with_autostart_off()},
      {"{\"other\": {\"a\": [1, 2.5e3, {}, null]}, \"n\": -1, \"autostart\": false, \"z\": {}}",
       with_autostart_off()},
      {"{\"x\": 1, \"x\": \"again\", \"autostart\": false}", with_autostart_off()},
      // Numbers beyond the range of a double are still well-formed.
      {"{\"x\": 1e400, \"y\": [-2.5E+999, \"1e400\"], \"autostart\": false}", with_autostart_off()},
      {"{\"x\": " + deep + ", \"autostart\": false}", with_autostart_off()},
      {" \t\r\n{\"autostart\": false}\n\r\t ", with_autostart_off()},
      {"{}", default_config()},
      {"[]", default_config()},
      {"[\"https://a.example\"]", only_base},
      {"[\"https://b.example/\", \"X-Api-Key\", \"file\", [\"/srv/in\", "
       "\"C:\\\\Users\\\\\xD7\x93\xD7\xA0\xD7\x94\\\\Inbox\"], false]",
       full},
      {"{\"autostart\": false, \"watch_folders\": [\"/srv/in\", \"C:\\\\Users\\\\\\u05d3\\u05e0"
       "\\u05d4\\\\Inbox\"], \"upload_field\": \"file\", \"api_key_header\": \"X-Api-Key\", "
       "\"api_base\": \"https://b.example/\"}",
       full},
      {"{\"api_base\": \"a\\u0041\\ud83d\\ude00\xF4\x8F\xBF\xBF\xEF\xBF\xBD\"}", emoji},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 120));
    TestApp t;
    write_bytes(config_path(t), c.bytes);
    EXPECT_EQ(load_config(t), c.expected);
  }
}

TEST(ReadAppConfig, ErrorsSayWhatIsWrong) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"\"x\"", "invalid type: string \"x\", expected struct AppConfig"},
      {"null", "invalid type: null, expected struct AppConfig"},
      {"7", "invalid type: integer `7`, expected struct AppConfig"},
      {"{\"autostart\": null}", "invalid type: null, expected a boolean"},
      {"{\"autostart\": \"yes\"}", "invalid type: string \"yes\", expected a boolean"},
      {"{\"api_base\": 1.5}", "invalid type: floating point `1.5`, expected a string"},
      {"{\"watch_folders\": {}}", "invalid type: map, expected a sequence"},
      {"{\"watch_folders\": [true]}", "invalid type: boolean `true`, expected a string"},
      {"{\"upload_field\": \"a\", \"upload_field\": \"b\"}", "duplicate field `upload_field`"},
      {"[\"a\", \"b\", \"c\", [], true, 6]",
       "invalid length 6, expected struct AppConfig with 5 elements"},
      {"\xEF\xBB\xBF{}", "byte-order mark before the value at line 1 column 1"},
      {"{\"api_base\": \"\xE0\x80\x80\"}", "stream did not contain valid UTF-8"},
      {"{\"api_base\": \"\xF4\x90\x80\x80\"}", "stream did not contain valid UTF-8"},
      {"{\"api_base\": \"\xF0\x9F\x98\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each message names the value found and what was expected, or the byte-level fault.
    auto config = read_app_config(c.text);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), c.error);
  }
  EXPECT_EQ(read_app_config(std::string("{\n}\0", 4)).error(),
            "invalid character NUL at line 2, column 2");
  // Syntax errors carry the parser's position.
  auto truncated = read_app_config("{\"autostart\": tru");
  ASSERT_FALSE(truncated.ok());
  // "{\"autostart\": tru" is 17 characters long, so the error points at column 18, one past the
  // end.
  EXPECT_NE(truncated.error().find("line 1, column 18"), std::string::npos) << truncated.error();
}

TEST(VisitConfigField, MatchesExactNamesOnly) {
  EXPECT_EQ(visit_config_field("api_base"), ConfigField::kApiBase);
  EXPECT_EQ(visit_config_field("api_key_header"), ConfigField::kApiKeyHeader);
  EXPECT_EQ(visit_config_field("upload_field"), ConfigField::kUploadField);
  EXPECT_EQ(visit_config_field("watch_folders"), ConfigField::kWatchFolders);
  EXPECT_EQ(visit_config_field("autostart"), ConfigField::kAutostart);
  for (const char* other : {"Autostart", "api_base ", "", "apibase", "files"}) {
    // None of these names is a field: different case, a trailing space, an empty name, and a
    // missing underscore all fail.
    EXPECT_FALSE(visit_config_field(other)) << other;
  }
  // A view of length 10 ends in a NUL after "autostart" and must not match, so the comparison uses
  // the whole length, not a C-string prefix.
  EXPECT_FALSE(visit_config_field(std::string_view("autostart\0", 10)));
}

}  // namespace
}  // namespace vandrel
