/*
 * Checks how a command's JSON arguments are read: accepted, or refused with one exact sentence.
 * Each table row gives a command name, the argument text and the expected error. The parameterised
 * test looks the command up in the real registry, parses the text, hands both to read_args and
 * compares the result. Because the rows use real commands, changing a command's declared arguments
 * can break them. A plain test at the end reads accepted values back through the typed accessors.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "app/dispatch.h"
#include "lib/command.h"

namespace orv {
namespace {

// The registry is static, so it is built on the first call and lives until the program ends,
// longer than a returned reference is used. A name it does not hold throws, which GoogleTest
// reports as a failure of that one test; a misspelt row therefore never reaches a null pointer.
const Command& find(std::string_view name) {
  static const CommandRegistry registry = build_registry();
  const Command* c = registry.find(name);
  if (!c) throw std::logic_error("no such command");
  return *c;
}

// The arguments stay text here and are parsed inside the test, so a row can hold any JSON value,
// such as null or an array, and not just an object.
struct Case {
  const char* command;
  const char* args;
  const char* error;  // nullptr: the arguments are read
};

// The case as its test is named: the same in every run, unlike the bytes of
// its pointers (test names are listed in one run and run in another).
void PrintTo(const Case& c, std::ostream* os) { *os << c.command << " " << c.args; }

// The fixture has no state of its own; it only carries the row to the test.
class ReadArgs : public ::testing::TestWithParam<Case> {};

TEST_P(ReadArgs, ReadsOrRefusesWithTheExactText) {
  const Case& c = GetParam();
  auto args = read_args(find(c.command), Json::parse(c.args));
  if (c.error) {
    // ASSERT, not EXPECT: error() may be read only once it is known that the arguments were
    // refused.
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error(), c.error);
  } else {
    EXPECT_TRUE(args) << args.error();
  }
}

// GoogleTest numbers the rows from 0 in this order, so a row put in the middle renumbers those
// after it. Boundary rows come from the type: 65535 is the largest 16-bit value and passes, 70000
// does not, and 18446744073709551615 (2^64 - 1) shows that timeoutSecs takes the full unsigned
// 64-bit range. Null depends on the declaration: fine for the optional sessionId, a wrong type for
// the required message, a value like others for payload.
INSTANTIATE_TEST_SUITE_P(
    Convention, ReadArgs,
    ::testing::Values(
        // missing required keys
        Case{"send_turn", "{}",
             "invalid args `message` for command `send_turn`: command send_turn missing required key message"},
        Case{"send_turn", R"({"sessionId":"s"})",
             "invalid args `message` for command `send_turn`: command send_turn missing required key message"},
        // optional keys: absent or null
        Case{"send_turn", R"({"message":"hi"})", nullptr},
        Case{"send_turn", R"({"message":"hi","sessionId":null,"model":null})", nullptr},
        Case{"send_turn", R"({"message":"hi","unknown":[1,2]})", nullptr},
        // strings
        Case{"send_turn", R"({"message":5})",
             "invalid args `message` for command `send_turn`: invalid type: expected a string, found integer `5`"},
        Case{"send_turn", R"({"message":null})",
             "invalid args `message` for command `send_turn`: invalid type: expected a string, found null"},
        Case{
            "send_turn", R"({"message":"x","sessionId":false})",
            "invalid args `sessionId` for command `send_turn`: invalid type: expected a string, found boolean `false`"},
        // reading stops at the first bad argument, in declaration order
        Case{"vault_write", R"({"content":1})",
             "invalid args `rel` for command `vault_write`: command vault_write missing required key rel"},
        // unsigned 16-bit
        Case{"term_resize", R"({"rows":70000,"cols":80})",
             "invalid args `rows` for command `term_resize`: invalid type: expected an unsigned 16-bit integer (0 to "
             "65535), found integer `70000`"},
        Case{"term_resize", R"({"rows":65535,"cols":0})", nullptr},
        Case{"term_resize", R"({"rows":-1,"cols":0})",
             "invalid args `rows` for command `term_resize`: invalid type: expected an unsigned 16-bit integer (0 to "
             "65535), found integer `-1`"},
        Case{"term_open", R"({"rows":24,"cols":"80"})",
             "invalid args `cols` for command `term_open`: invalid type: expected an unsigned 16-bit integer (0 to "
             "65535), found string \"80\""},
        // non-negative integers
        Case{"browse_act", R"({"elRef":3,"kind":"click"})", nullptr},
        Case{"browse_act", R"({"elRef":-1,"kind":"click"})",
             "invalid args `elRef` for command `browse_act`: invalid type: expected a non-negative integer, found "
             "integer `-1`"},
        Case{"browse_act", R"({"elRef":1.5,"kind":"click"})",
             "invalid args `elRef` for command `browse_act`: invalid type: expected a non-negative integer, found "
             "floating point `1.5`"},
        Case{"browse_act", R"({"elRef":1,"kind":"fill","value":7})",
             "invalid args `value` for command `browse_act`: invalid type: expected a string, found integer `7`"},
        Case{"brain_complete", R"({"systemPrompt":"s","userPrompt":"u","timeoutSecs":-5})",
             "invalid args `timeoutSecs` for command `brain_complete`: invalid type: expected a non-negative integer, "
             "found integer `-5`"},
        Case{"brain_complete", R"({"systemPrompt":"s","userPrompt":"u","timeoutSecs":18446744073709551615})", nullptr},
        // booleans
        Case{"browse_allow", R"({"domain":"a.com","allow":"yes"})",
             "invalid args `allow` for command `browse_allow`: invalid type: expected a boolean, found string \"yes\""},
        // any JSON value, null included, but present
        Case{"browse_report", R"({"payload":null})", nullptr},
        Case{"browse_report", R"({})",
             "invalid args `payload` for command `browse_report`: command browse_report missing required key payload"},
        Case{"ollama_chat", R"({"model":"m","messages":{"any":"thing"}})", nullptr},
        // commands without arguments take an empty object or none
        Case{"healthcheck", "{}", nullptr}, Case{"healthcheck", "null", nullptr},
        // arguments that are not an object
        Case{"app_navigate", R"(["/x"])",
             "invalid args `path` for command `app_navigate`: invalid type: expected an object of arguments, found an "
             "array"}));

// The table suite runs as Convention/ReadArgs, so this plain test can use the name ReadArgs
// without sharing its fixture.
TEST(ReadArgs, TypedAccessorsGiveTheValues) {
  auto args = read_args(find("brain_complete"),
                        Json::parse(R"({"systemPrompt":"s","userPrompt":"u","model":null,"timeoutSecs":61})"));
  ASSERT_TRUE(args);
  EXPECT_EQ(args->string("systemPrompt"), "s");
  // An explicit null reads the same as a key left out: the accessor gives no value.
  EXPECT_FALSE(args->opt_string("model"));
  EXPECT_EQ(args->opt_uint("timeoutSecs"), 61u);

  // Both ends of the range in one call: 0 must not count as missing, and 65535 would come back as
  // -1 if it passed through a signed 16-bit type.
  auto term = read_args(find("term_open"), Json::parse(R"({"rows":0,"cols":65535})"));
  ASSERT_TRUE(term);
  EXPECT_EQ(term->u16("rows"), 0);
  EXPECT_EQ(term->u16("cols"), 65535);
}

}  // namespace
}  // namespace orv
