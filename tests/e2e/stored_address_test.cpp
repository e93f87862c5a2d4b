// A start whose stored service address is no web address: the main window opens on the built-in
// address and the program runs on.

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_scenario.h"

namespace vandrel::test {
namespace {

using namespace std::chrono_literals;

TEST_F(DesktopScenario, AStoredAddressThatIsNoWebAddressStillReachesTheMainWindow) {
  store_key("vk_stored_key");
  for (const std::string stored : {"file:a/x", "http://", "javascript:alert(1)"}) {
    SCOPED_TRACE(stored);
    write_settings({{"api_base", stored}});
    const auto failed_sign_ins = [&] {
      const auto events = activity_events();
      return std::count(events.begin(), events.end(), "window_login_failed");
    };
    const auto failed_before = failed_sign_ins();

    auto& program = launch();
    ASSERT_TRUE(wait_until([&] { return !mapped(kMainTitle).empty(); }))
        << "no window shown; exit status " << program.wait_for_exit(0ms).value_or(-1);
    const auto shown = mapped(kMainTitle);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].width, 1280);
    EXPECT_EQ(shown[0].height, 820);
    // The sign-in meets the stored address and fails on its own.
    EXPECT_TRUE(wait_until([&] { return failed_sign_ins() > failed_before; }))
        << "the sign-in did not fail";
    EXPECT_TRUE(program.running());
    EXPECT_EQ(read_settings()["api_base"], stored);

    program.kill();
    ASSERT_TRUE(program.wait_for_exit(10s));
    ASSERT_TRUE(wait_until([&] { return mapped(kMainTitle).empty(); }));
  }
  EXPECT_EQ(service_.request_count(), 0u);
}

}  // namespace
}  // namespace vandrel::test
