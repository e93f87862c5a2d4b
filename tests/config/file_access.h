#pragma once

// Root passes over file permissions; the tests of unreadable files and unwritable folders run
// their work on a thread that has given up that power, as an ordinary user would lack it.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace vandrel::test {

inline void run_without_permission_override(const std::function<void()>& work) {
  std::thread worker([&] {
    // Capabilities belong to the calling thread, so the rest of the process keeps them.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    work();
  });
  worker.join();
}

}  // namespace vandrel::test
