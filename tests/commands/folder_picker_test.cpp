/*
 * Drives pick_folder through the fake shell's folder dialogs: invoke starts the command,
 * wait_for_folder_dialogs waits until the dialog is open, and closing or dropping it settles the
 * answer. A chosen path comes back as a JSON string with an invalid byte replaced, while
 * cancelling, dropping or failing to start the dialog gives null. No case wakes the daemon.
 */
#include "commands/folder_picker.h"

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "util/json_text.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::Bridge;
using test::resolved;

TEST(FolderPicker, AnswersTheChosenFolderExactlyOrNull) {
  struct Case {
    std::string name;
    std::function<void(test::FakeShell&)> dialog;
    test::BridgeAnswer answer;
  } cases[] = {
      {"confirmed",
       [](test::FakeShell& shell) { shell.close_folder_dialog("/home/dana/חשבוניות 2024"); },
       resolved(json_string_text("/home/dana/חשבוניות 2024"))},
      {"not UTF-8", [](test::FakeShell& shell) { shell.close_folder_dialog("/home/x\xFFy"); },
       resolved(json_string_text("/home/x\xEF\xBF\xBDy"))},
      {"cancelled", [](test::FakeShell& shell) { shell.close_folder_dialog(std::nullopt); },
       resolved("null")},
      {"dialog ended without an outcome",
       [](test::FakeShell& shell) { shell.drop_folder_dialog(); }, resolved("null")},
  };
  for (const auto& c : cases) {
    Bridge b;
    auto answer = b.t.shell.invoke("pick_folder");
    b.t.shell.wait_for_folder_dialogs(1);
    c.dialog(b.t.shell);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << c.name;
    EXPECT_EQ(answer.get(), c.answer) << c.name;
    EXPECT_EQ(b.wakes(), 0) << c.name;
  }
}

TEST(FolderPicker, ADialogThatCannotStartAnswersNull) {
  Bridge b;
  // With the event loop ended the dialog never runs, so the direct call must return no folder
  // instead of waiting.
  b.t.shell.stop();  // the event loop has ended: the dialog request is dropped
  EXPECT_EQ(pick_folder(b.app), std::nullopt);
}

// The first close settles the first call, and get_recent_activity is answered while both dialogs
// are still open.
TEST(FolderPicker, EachCallHasItsOwnDialogAndOtherCommandsGoOnMeanwhile) {
  Bridge b;
  auto first = b.t.shell.invoke("pick_folder");
  b.t.shell.wait_for_folder_dialogs(1);
  auto second = b.t.shell.invoke("pick_folder");
  b.t.shell.wait_for_folder_dialogs(2);
  EXPECT_EQ(b.call("get_recent_activity"), resolved("[]"));
  ASSERT_TRUE(b.t.shell.close_folder_dialog("/first"));
  ASSERT_TRUE(b.t.shell.close_folder_dialog(std::nullopt));
  EXPECT_EQ(first.get(), resolved("\"/first\""));
  EXPECT_EQ(second.get(), resolved("null"));
}

}  // namespace
}  // namespace vandrel
