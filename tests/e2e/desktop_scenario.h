#pragma once

// One end-to-end scenario in a desktop of its own. A failed scenario prints what the desktop saw.

#include <gtest/gtest.h>

#include <iostream>

#include "desktop_session.h"

namespace vandrel::test {

class DesktopScenario : public ::testing::Test, protected DesktopSession {
 protected:
  void SetUp() override {
    if (!program_has_shell())
      GTEST_SKIP() << "the built program has no desktop shell yet: it prints a line and exits";
  }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "---- what the scenario saw ----\n" << report() << "---- end ----\n";
  }
};

}  // namespace vandrel::test
