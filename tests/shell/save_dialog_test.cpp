/*
 * Tests the save dialog and the reduction of a suggested download name. For each user action, the
 * first test opens save_file_dialog over a real parent window, finds the chooser with find_chooser
 * and checks how it is set up. It then plays the action and checks the single answer delivered to
 * the callback. The second test is a table of suggested names and the plain file name each
 * becomes.
 */
#include "platform/linux/save_dialog.h"

#include <gtest/gtest.h>

#include "gtk_session.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

TEST(SaveDialog, SuggestsTheNameAndFolderAndGivesTheChosenPathOrNothing) {
  test::open_display();
  test::TempDir dir;
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Shown, so the chooser has a real window to be transient for.
  gtk_widget_show(parent);
  struct Case {
    const char* what;
    std::function<void(GtkWidget*)> user;
    std::optional<std::filesystem::path> path;
  };
  const Case cases[] = {
      {"accept the suggestion",
       [](GtkWidget* chooser) { gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT); },
       dir.path() / "invoice.pdf"},
      {"cancel",
       [](GtkWidget* chooser) { gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL); },
       std::nullopt},
      {"close", [](GtkWidget* chooser) { gtk_window_close(GTK_WINDOW(chooser)); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::optional<std::filesystem::path>> answers;
    // save_file_dialog returns at once; the answer arrives through the callback while the loop is
    // pumped.
    save_file_dialog({.file_name = "invoice.pdf", .folder = dir.path()}, GTK_WINDOW(parent),
                     [&](std::optional<std::filesystem::path> path) { answers.push_back(path); });
    EXPECT_TRUE(answers.empty());  // returned before the user answered
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(test::pump_until([&] { return (chooser = test::find_chooser()) != nullptr; }));
    GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
    EXPECT_EQ(gtk_file_chooser_get_action(file_chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(file_chooser));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(parent));
    // Lets the chooser settle before its name and folder are read.
    test::pump_for(200ms);
    gchar* name = gtk_file_chooser_get_current_name(file_chooser);
    EXPECT_STREQ(name, "invoice.pdf");
    g_free(name);
    gchar* folder = gtk_file_chooser_get_current_folder(file_chooser);
    EXPECT_STREQ(folder, dir.path().c_str());
    g_free(folder);
    c.user(chooser);
    ASSERT_TRUE(test::pump_until([&] { return !answers.empty(); }));
    // Pumping on after the first answer gives any second answer time to arrive, so the size check
    // below would catch it.
    test::pump_for(200ms);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], c.path);
    // The chooser is gone before the next case, so find_chooser cannot pick up the old one.
    EXPECT_TRUE(test::pump_until([] { return test::find_chooser() == nullptr; }));
  }
  gtk_widget_destroy(parent);
  // Choosing writes nothing: the file is the download's to make.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "invoice.pdf"));
}

TEST(SaveDialog, ASuggestedNameIsReducedToAPlainFileName) {
  // Only the last path component is kept. A name that leaves nothing, or only "." or "..", becomes
  // "download"; "dir/" ends in an empty component. Spaces and non-ASCII letters are kept.
  const std::pair<const char*, const char*> cases[] = {
      {"invoice.pdf", "invoice.pdf"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/cron.d/job", "job"},
      {"dir/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"///", "download"},
      {"חשבונית 12.pdf", "חשבונית 12.pdf"},
  };
  for (const auto& [suggested, name] : cases)
    EXPECT_EQ(download_file_name(suggested), name) << suggested;
}

}  // namespace
}  // namespace vandrel
