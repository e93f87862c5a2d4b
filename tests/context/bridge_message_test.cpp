/*
 * Checks both directions of the page bridge. parse_bridge_message reads a posted call into its id,
 * command and arguments. bridge_answer_script turns a command's answer into a resolve or reject
 * call on the page's bridge object.
 */
#include <gtest/gtest.h>

#include "context/page_scripts.h"

namespace vandrel {
namespace {

TEST(BridgeMessage, ReadsTheCallsThatTheGlobalScriptPosts) {
  auto call = parse_bridge_message(R"({"id":7,"cmd":"save_api_key","args":{"key":" k "}})");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "save_api_key");
  EXPECT_EQ(call->args, nlohmann::json({{"key", " k "}}));

  auto without_args = parse_bridge_message(R"({"id":1,"cmd":"get_settings"})");
  ASSERT_TRUE(without_args.ok());
  EXPECT_EQ(without_args->args, nlohmann::json::object());

  // Each of these is refused: empty or non-JSON text, a value that is not an object, an id that is
  // missing, zero, negative, fractional or a string, and a command that is missing or not a
  // string.
  for (const char* broken : {"", "null", "[1]", "{", R"({"cmd":"x"})", R"({"id":0,"cmd":"x"})",
                             R"({"id":-1,"cmd":"x"})", R"({"id":1.5,"cmd":"x"})",
                             R"({"id":"1","cmd":"x"})", R"({"id":1})", R"({"id":1,"cmd":3})"}) {
    EXPECT_FALSE(parse_bridge_message(broken).ok()) << broken;
  }
}

TEST(BridgeMessage, AnswersCarryOnlyTheValue) {
  EXPECT_EQ(bridge_answer_script(3, true, "null"), "window.__VANDREL_BRIDGE__.resolve(3, null);");
  EXPECT_EQ(bridge_answer_script(4, false, R"("המפתח ריק")"),
            "window.__VANDREL_BRIDGE__.reject(4, \"המפתח ריק\");");
  // The answer is parsed and written out again, so its spacing is dropped and its object keys come
  // out sorted.
  EXPECT_EQ(bridge_answer_script(5, true, R"( {"b":[1,2], "a":"x"} )"),
            R"(window.__VANDREL_BRIDGE__.resolve(5, {"a":"x","b":[1,2]});)");
  // Text that is not JSON could be script: it never reaches the page.
  EXPECT_EQ(bridge_answer_script(6, true, "1); alert(1"),
            "window.__VANDREL_BRIDGE__.reject(6, \"the command's answer is not JSON\");");
  EXPECT_EQ(bridge_answer_script(8, true, R"("</script>\u2028")"),
            "window.__VANDREL_BRIDGE__.resolve(8, \"</script>\u2028\");");
}

}  // namespace
}  // namespace vandrel
