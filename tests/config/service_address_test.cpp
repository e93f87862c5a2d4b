/*
 * Checks that base_address strips every trailing slash from a service address, and that
 * service_url joins such a base to a path that begins with a slash without doubling it.
 */
#include "config/service_address.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(BaseAddress, EveryTrailingSlashGoes) {
  EXPECT_EQ(base_address("https://app.example"), "https://app.example");
  EXPECT_EQ(base_address("https://app.example/"), "https://app.example");
  EXPECT_EQ(base_address("https://app.example//"), "https://app.example");
  EXPECT_EQ(base_address("https://app.example/x/"), "https://app.example/x");
  // A base made only of slashes leaves nothing, not a lone slash.
  EXPECT_EQ(base_address("///"), "");
}

TEST(ServiceUrl, DropsEveryTrailingSlashOfTheBase) {
  EXPECT_EQ(service_url("http://127.0.0.1:8080", "/api/v1/health"),
            "http://127.0.0.1:8080/api/v1/health");
  EXPECT_EQ(service_url("http://127.0.0.1:8080///", "/api/v1/health"),
            "http://127.0.0.1:8080/api/v1/health");
  EXPECT_EQ(service_url("http://host/base/", "/api/v1/health"), "http://host/base/api/v1/health");
}

}  // namespace
}  // namespace vandrel
