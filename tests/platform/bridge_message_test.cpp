/*
 * Tests parse_bridge_message, which turns the JSON text a page posts into a call with a positive
 * integer id, a command name and an args value, and bridge_answer_script, which wraps a command's
 * JSON answer in a script that resolves or rejects that call on the page. Both bound JSON nesting
 * at 128 levels below the top value. A call nested too deep that still carries a readable id comes
 * back as a refusal under that id, so that it can be answered, while an answer nested too deep is
 * replaced by a rejection. Answers are parsed and serialized again, so that only a JSON value
 * reaches the page.
 */
#include "platform/bridge_message.h"

#include <gtest/gtest.h>

#include "support/small_stack.h"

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
  // A call without args gets an empty object rather than null.
  EXPECT_EQ(without_args->args, nlohmann::json::object());

  // Text that is not a JSON object fails, and so does an id that is missing, zero, negative,
  // fractional or a string, or a cmd that is missing or not a string.
  for (const char* broken : {"", "null", "[1]", "{", R"({"cmd":"x"})", R"({"id":0,"cmd":"x"})",
                             R"({"id":-1,"cmd":"x"})", R"({"id":1.5,"cmd":"x"})",
                             R"({"id":"1","cmd":"x"})", R"({"id":1})", R"({"id":1,"cmd":3})"}) {
    EXPECT_FALSE(parse_bridge_message(broken).ok()) << broken;
  }
}

// A call whose `args` are `levels` arrays, one inside the other.
std::string nested_call(std::uint64_t id, size_t levels, bool id_last = false) {
  // For 2 levels this gives "[[]]".
  const std::string args = std::string(levels, '[') + std::string(levels, ']');
  const std::string id_member = "\"id\":" + std::to_string(id);
  // With id_last set, the id comes after the deep args, so the parser must still find it past
  // nesting it refuses.
  return id_last ? "{\"cmd\":\"echo\",\"args\":" + args + "," + id_member + "}"
                 : "{" + id_member + ",\"cmd\":\"echo\",\"args\":" + args + "}";
}

TEST(BridgeMessage, NestingDeeperThanTheBoundIsRefusedUnderTheCallsId) {
  // The message object is at depth 0, so its `args` may hold 128 levels.
  auto deepest = parse_bridge_message(nested_call(1, 128));
  ASSERT_TRUE(deepest.ok()) << deepest.error();
  EXPECT_FALSE(deepest->refusal);
  EXPECT_EQ(deepest->command, "echo");
  EXPECT_EQ(deepest->args.dump(), std::string(128, '[') + std::string(128, ']'));

  const std::string refusal = "the call is nested deeper than 128 levels";
  std::string objects = R"({"id":5,"cmd":"echo","args":)";
  // 129 nested objects of the form {"a": around the value 1, closed by 129 braces and then the
  // message's own brace.
  for (int i = 0; i < 129; ++i) objects += R"({"a":)";
  objects += "1" + std::string(129, '}') + "}";
  const struct {
    const char* name;
    std::string text;
    std::uint64_t id;
  } cases[] = {
      {"129 levels", nested_call(2, 129), 2},
      {"a million levels", nested_call(3, 1'000'000), 3},
      {"id after the nesting", nested_call(4, 1'000'000, true), 4},
      {"objects", objects, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = parse_bridge_message(c.text);
    ASSERT_TRUE(call.ok()) << call.error();
    EXPECT_EQ(call->id, c.id);
    // A refusal parses successfully with the id and the refusal text, an empty command and null
    // args.
    EXPECT_EQ(call->refusal, refusal);
    EXPECT_TRUE(call->command.empty());
    EXPECT_TRUE(call->args.is_null());
  }

  // Without an id there is nobody to answer; a deep text that is not JSON is no call either.
  EXPECT_FALSE(parse_bridge_message(R"({"cmd":"echo","args":)" + std::string(200, '[') +
                                    std::string(200, ']') + "}")
                   .ok());
  EXPECT_FALSE(
      parse_bridge_message(R"({"id":6,"cmd":"echo","args":)" + std::string(1'000'000, '[') + "}")
          .ok());
}

TEST(BridgeMessage, AnswersCarryOnlyTheValue) {
  // The ok flag picks resolve or reject, and the answer text becomes the call's second argument.
  EXPECT_EQ(bridge_answer_script(3, true, "null"), "window.__VANDREL_BRIDGE__.resolve(3, null);");
  // Non-ASCII text in a JSON string passes through unescaped.
  EXPECT_EQ(bridge_answer_script(4, false, R"("המפתח ריק")"),
            "window.__VANDREL_BRIDGE__.reject(4, \"המפתח ריק\");");
  // Because the answer is parsed and dumped again, the whitespace goes and the object's keys come
  // out sorted.
  EXPECT_EQ(bridge_answer_script(5, true, R"( {"b":[1,2], "a":"x"} )"),
            R"(window.__VANDREL_BRIDGE__.resolve(5, {"a":"x","b":[1,2]});)");
  // Text that is not JSON could be script: it never reaches the page.
  EXPECT_EQ(bridge_answer_script(6, true, "1); alert(1"),
            "window.__VANDREL_BRIDGE__.reject(6, \"the command's answer is not JSON\");");
  EXPECT_EQ(bridge_answer_script(8, true, R"("</script>\u2028")"),
            "window.__VANDREL_BRIDGE__.resolve(8, \"</script>\u2028\");");
}

TEST(BridgeMessage, AnswersNestedDeeperThanTheBoundAreRejectedAsNotJson) {
  const auto nested = [](size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  const std::string not_json =
      "window.__VANDREL_BRIDGE__.reject(1, \"the command's answer is not JSON\");";
  // The checks run on a small stack, so answers 30,000 levels deep must be turned away without
  // using up that stack.
  test::on_small_stack([&] {
    // The answer's own value is at depth 0, so it may hold 128 levels inside it.
    EXPECT_EQ(bridge_answer_script(1, true, nested(129)),
              "window.__VANDREL_BRIDGE__.resolve(1, " + nested(129) + ");");
    EXPECT_EQ(bridge_answer_script(1, false, nested(129)),
              "window.__VANDREL_BRIDGE__.reject(1, " + nested(129) + ");");
    // 130 levels put the innermost array at depth 129, one past the bound, so even an ok answer
    // becomes the not-JSON rejection.
    EXPECT_EQ(bridge_answer_script(1, true, nested(130)), not_json);
    EXPECT_EQ(bridge_answer_script(1, true, nested(30'000)), not_json);
    std::string objects;
    for (int i = 0; i < 30'000; ++i) objects += R"({"a":)";
    objects += "1" + std::string(30'000, '}');
    EXPECT_EQ(bridge_answer_script(1, false, objects), not_json);
  });
}

}  // namespace
}  // namespace vandrel
