/*
 * Checks pick_folder_dialog against the real chooser in three cases: accept, cancel, and closing
 * the window. In each case the call returns before the user answers, and the chooser opens in
 * folder-selection mode. The callback fires once, with the chosen folder on accept and nothing
 * otherwise; the chooser then goes away.
 */
#include "platform/linux/folder_dialog.h"

#include <gtest/gtest.h>

#include "gtk_session.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

TEST(FolderDialog, TheChosenFolderOrNothingArrivesOnceWithoutBlockingTheLoop) {
  test::open_display();
  test::TempDir dir;
  struct Case {
    const char* what;
    std::function<void(GtkWidget*)> user;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"accept",
       [&](GtkWidget* chooser) {
         gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir.path().c_str());
         // Give the chooser time to take the folder before accepting, so the answer carries the
         // test's folder.
         test::pump_for(300ms);
         gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
       },
       dir.path().string()},
      {"cancel",
       [](GtkWidget* chooser) { gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL); },
       std::nullopt},
      {"close", [](GtkWidget* chooser) { gtk_window_close(GTK_WINDOW(chooser)); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::optional<std::string>> answers;
    pick_folder_dialog([&](std::optional<std::string> folder) { answers.push_back(folder); });
    EXPECT_TRUE(answers.empty());  // returned before the user answered
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(test::pump_until([&] { return (chooser = test::find_chooser()) != nullptr; }));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    test::pump_for(200ms);
    c.user(chooser);
    ASSERT_TRUE(test::pump_until([&] { return !answers.empty(); }));
    // Keep pumping after the first answer, so a second call would be counted.
    test::pump_for(200ms);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], c.folder);
    EXPECT_TRUE(test::pump_until([] { return test::find_chooser() == nullptr; }));
  }
}

}  // namespace
}  // namespace vandrel
