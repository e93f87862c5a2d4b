/*
 * Checks that the application context built from the embedded page assets holds the manifest,
 * package, icons, page scripts, access table and assets the shell needs. It does so whether the
 * context is built on the calling thread or on the builder thread. One shared check,
 * expect_complete, holds the expected values. The tests add what is particular to each way of
 * building: that the assets are copied while their streams are shared, the builder thread's stack
 * size, and the exit status when building fails.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "context/builder_thread.h"

namespace vandrel {
namespace {

// The counts agree with the other tests: 16 permission manifests and 92 grants, and a 32 by 32
// RGBA icon takes 32 × 32 × 4 = 4096 bytes.
void expect_complete(const AppContext& context) {
  EXPECT_EQ(context.manifest.identifier, "io.vandrel.desktop");
  EXPECT_EQ(context.package.version, (SemVer{0, 4, 3, {}, ""}));
  EXPECT_FALSE(context.app_icon);
  EXPECT_FALSE(context.tray_icon);
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
  EXPECT_EQ(context.default_window_icon->pixels.size(), 4096u);

  ASSERT_TRUE(context.page_scripts);
  ASSERT_EQ(context.page_scripts->size(), 7u);
  EXPECT_NE(context.page_scripts->front().find("window.__VANDREL__"), std::string_view::npos);
  EXPECT_NE(context.page_scripts->front().find("invoke"), std::string_view::npos);
  // The six service scripts follow the global script in this order, so script i must contain a
  // plugin:NAME| call naming services[i - 1].
  const char* services[] = {"autostart",    "dialog", "global-shortcut",
                            "notification", "opener", "updater"};
  for (std::size_t i = 1; i < 7; ++i) {
    EXPECT_NE((*context.page_scripts)[i].find(std::string("plugin:") + services[i - 1] + "|"),
              std::string_view::npos)
        << i;
  }

  EXPECT_EQ(context.access.permission_manifests.size(), 16u);
  EXPECT_EQ(context.access.table.grants.size(), 92u);
  EXPECT_TRUE(context.access.table.denials.empty());
  EXPECT_TRUE(context.access.table.scopes_by_id.empty());
  EXPECT_TRUE(context.access.table.module_scopes.empty());
  EXPECT_TRUE(context.access.scope_cache.empty());
  EXPECT_TRUE(context.access.module_scope_cache.empty());
  EXPECT_FALSE(context.access.table.own_commands_gated);

  ASSERT_TRUE(context.page_assets);
  EXPECT_TRUE(context.page_assets->lookup("/settings.html"));
}

TEST(AppContext, CarriesEverythingTheShellNeeds) {
  PageAssets assets = PageAssets::embedded();
  AppContext context = build_app_context(assets);
  expect_complete(context);
  // A copy of the table passed in, referring to the same constant streams.
  EXPECT_NE(context.page_assets.get(), &assets);
  EXPECT_EQ(context.page_assets->entries()[0].stream.data(), assets.entries()[0].stream.data());
  // The icon refers to constant data: nothing is copied per build.
  EXPECT_EQ(build_app_context(assets).default_window_icon->pixels.data(),
            context.default_window_icon->pixels.data());
}

TEST(AppContext, IsBuiltOnAThreadOfItsOwnWithAnEightMebibyteStack) {
  AppContext context = build_app_context_on_own_thread(PageAssets::embedded());
  expect_complete(context);

  pthread_t caller = pthread_self();
  std::size_t stack = 0;
  bool other_thread = false;
  // The caller's thread id is taken before the lambda runs, so the lambda can compare it with its
  // own; 8388608 below is 8 × 1024 × 1024 bytes.
  run_on_builder_thread([&] {
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, std::size_t{8388608});
}

TEST(AppContextDeathTest, AFailureInsideTheBuilderEndsTheProcessWithStatus101) {
  // The threadsafe style re-runs the test binary for the child instead of forking a process that
  // already has threads, so the builder thread starts in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_on_builder_thread([] { throw std::runtime_error("pattern did not compile"); }),
              testing::ExitedWithCode(101),
              "^the generated application context panicked during creation: pattern did not "
              "compile\n$");
}

}  // namespace
}  // namespace vandrel
