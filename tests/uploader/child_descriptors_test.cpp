#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "net/http_client.h"
#include "runtime/process_descriptors.h"
#include "state/upload_state.h"
#include "state/upload_state_cache.h"
#include "uploader/process_file.h"
#include "uploader/upload_fixture.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

bool holds(const std::map<int, std::string>& open, const std::string& prefix) {
  return std::any_of(open.begin(), open.end(),
                     [&](const auto& entry) { return entry.second.rfind(prefix, 0) == 0; });
}

TEST(ChildDescriptors, AChildStartedDuringAnUploadGetsNoDocumentAndNoSocket) {
  // Whatever the test's own launcher left open is passed on before anything of ours exists.
  const auto before = test::descriptors_a_child_inherits();
  ASSERT_FALSE(before.empty());

  test::UploadFixture scene;
  const auto client = HttpClient::build(300s).value();
  const auto path = scene.document("scan.pdf", std::string(300'000, 'x'));
  // The answer waits, so the document and the connection stay open meanwhile.
  scene.service.enqueue("/api/v1/documents",
                        test::upload_answer(201, {{"status", "created"}}).with_delay(1s));
  UploadOutcome outcome = UploadOutcome::Failed;
  UploadStateCache records;
  std::thread upload([&] { outcome = process_file(scene.app(), *client, records, path); });
  ASSERT_TRUE(scene.service.wait_for_requests(1));

  const auto ours = test::descriptors_of(::getpid());
  const auto inherited = test::descriptors_a_child_inherits();
  upload.join();
  EXPECT_EQ(outcome, UploadOutcome::Done);

  // Both kinds were open in this process while the child started.
  EXPECT_TRUE(holds(ours, path.string()));
  EXPECT_TRUE(holds(ours, "socket:"));
  EXPECT_EQ(inherited, before);
}

}  // namespace
}  // namespace vandrel
