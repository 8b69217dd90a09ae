// JSON from outside the program is refused beyond the nesting limit, by the
// one reader and by every subsystem that reads through it.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "core/json.h"
#include "harness/completion.h"
#include "harness/relay.h"
#include "ollama/client.h"
#include "support.h"
#include "update/manifest.h"
#include "vault/vault_root.h"

namespace orv {
namespace {

const std::string kTooDeep = "JSON nested deeper than 512 levels";

// arrays(2) is "[[]]": the innermost array is empty but counts as a level.
std::string arrays(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// objects(2) is {"a":{"a":null}}: the null inside adds no level, so the count matches that of
// arrays().
std::string objects(size_t levels) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "null" + std::string(levels, '}');
}

// Arrays and objects count alike and add up. One array around objects(511) makes 512 levels and
// passes; around objects(512) it makes 513 and is refused.
TEST(JsonDepth, LimitIsInclusive) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {arrays(512), true},
      {arrays(513), false},
      {objects(512), true},
      {objects(513), false},
      {"[" + objects(511) + "]", true},
      {"[" + objects(512) + "]", false},
      {R"({"k":)" + arrays(511) + "}", true},
      {"[1,2," + arrays(512) + "]", false},
  };
  for (const Case& c : cases) {
    const auto read = parse_json(c.text);
    EXPECT_EQ(read.ok(), c.accepted) << c.text.substr(0, 40) << "... (" << c.text.size() << " bytes)";
    if (read) {
      // Compared with the library's own parse, so the depth check must not alter a value it lets
      // through.
      EXPECT_EQ(*read, Json::parse(c.text));
    } else {
      EXPECT_EQ(read.error(), kTooDeep);
    }
  }
}

// A few hundred thousand levels used to overflow the stack on the first copy.
TEST(JsonDepth, HostileDepthIsRefused) {
  for (const std::string& text : {arrays(300000), objects(300000), R"({"payload":)" + objects(300000) + "}"}) {
    const JsonRead read = read_json(text);
    EXPECT_FALSE(read.ok());
    EXPECT_TRUE(read.too_deep);
    EXPECT_EQ(read.error, kTooDeep);
  }
}

// Counting brackets without regard to quotes would see 10000 levels here and refuse a text that is
// only one level deep.
TEST(JsonDepth, BracketsInStringsAreText) {
  const std::string text = R"({"s":")" + std::string(5000, '[') + std::string(5000, '{') + R"("})";
  const auto read = parse_json(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["s"].get<std::string>().size(), 10000u);
}

// The name given is that of the outermost object's member, not of the nearest key: {"a":{"b":...}}
// reports "a". With two deep members the first is named, and a shallow one before it is passed
// over. If the outermost value is an array there is no name.
TEST(JsonDepth, NamesTheMemberWhoseValueIsTooDeep) {
  struct Case {
    std::string text;
    std::optional<std::string> member;
  };
  const Case cases[] = {
      {R"({"event":"x","payload":)" + arrays(600) + "}", "payload"},
      {R"({"a":{"b":)" + objects(600) + "}}", "a"},
      {R"({"first":)" + arrays(600) + R"(,"second":)" + arrays(600) + "}", "first"},
      {R"({"a":[{"a":1}],"b":)" + objects(600) + "}", "b"},
      {arrays(600), std::nullopt},
      {R"([{"payload":)" + arrays(600) + "}]", std::nullopt},
  };
  for (const Case& c : cases) {
    const JsonRead read = read_json(c.text);
    EXPECT_TRUE(read.too_deep) << c.text.substr(0, 40);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.deep_member, c.member) << c.text.substr(0, 40);
  }
}

// Two of these texts open 600 levels but are also cut short, one lacking its closing brackets and
// the other its last brace. The syntax error has to win over the depth refusal there, so too_deep
// stays false.
TEST(JsonDepth, SyntaxErrorsKeepTheReadersText) {
  for (const std::string& text : {std::string("{"), std::string(600, '['), R"({"a":)" + arrays(600), std::string("")}) {
    const JsonRead read = read_json(text);
    EXPECT_FALSE(read.ok());
    EXPECT_FALSE(read.too_deep);
    EXPECT_TRUE(read.error.starts_with("[json.exception.parse_error.101]")) << read.error;
  }
}

// Every reader of outside JSON refuses deep text with a clear message instead
// of building it.
TEST(JsonDepth, EveryOutsideReaderRefusesDeepText) {
  // One text goes to several readers. Those with an error to give put their own words before the
  // shared refusal, so a change to kTooDeep shows in each of them.
  const std::string deep_object = R"({"result":"hi","models":)" + arrays(100000) + "}";

  const CompletionResult completion = parse_completion(deep_object);
  EXPECT_FALSE(completion.ok);
  EXPECT_EQ(completion.error, "Could not parse local CLI output: " + kTooDeep);

  const Json chat = ollama::chat_reply_from(deep_object);
  EXPECT_EQ(chat["ok"], false);
  EXPECT_EQ(chat["error"], "Bad response from Ollama: " + kTooDeep);
  // This reader returns just a list, so its refusal shows as an empty one.
  EXPECT_EQ(ollama::model_names(deep_object), Json::array());

  const auto manifest = parse_manifest(deep_object, "linux-x86_64");
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), "The update manifest is not valid JSON: " + kTooDeep);

  test::TempDir config;
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before vault_root reads it.
  std::ofstream(config.path() / "vault.json") << R"({"path":)" + objects(100000) + "}";
  const auto root = vault_root(config.path());
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), kTooDeep);
}

// Both lines share one state. The deep line must leave no event and must not keep the following
// result line from being relayed and marking the turn ok.
TEST(JsonDepth, StreamLinesTooDeepAreNotRelayed) {
  test::RecordingEvents events;
  TurnResult state;
  relay_line(R"({"type":"assistant","message":)" + arrays(100000) + "}", state, "local-pim://event", events);
  relay_line(R"({"type":"result","is_error":false,"session_id":"s1"})", state, "local-pim://event", events);
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].second["session_id"], "s1");
  EXPECT_TRUE(state.ok);
}

// Many shallow values are read in one pass, and an object with more members
// than any payload has is refused before it is built. (The reader's own depth
// callback took seconds for a few hundred kilobytes of "{}", and members are
// found by a search of those before them.)
TEST(JsonDepth, ManyValuesAreReadAndObjectsOfTooManyMembersRefused) {
  // list_of(3, "{}") gives "[{},{},{}]".
  const auto list_of = [](size_t n, const std::string& value) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += (i == 0 ? "" : ",") + value;
    return text + "]";
  };
  // Keys are numbered, as in {"k0":{},"k1":{}}, because repeated keys would collapse into one
  // member and the size checked below would fall short.
  const auto object_of = [](size_t n) {
    std::string text = "{";
    for (size_t i = 0; i < n; ++i) text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":{}";
    return text + "}";
  };
  const JsonRead empties = read_json(list_of(1000000, "{}"));
  ASSERT_TRUE(empties.ok()) << empties.error;
  EXPECT_EQ(empties.value.size(), 1000000u);

  // The limit holds for each object, not for the whole text: three objects exactly at the limit
  // are accepted together.
  const JsonRead widest = read_json(list_of(3, object_of(kMaxJsonMembers)));
  ASSERT_TRUE(widest.ok()) << widest.error;
  EXPECT_EQ(widest.value[2].size(), kMaxJsonMembers);

  const std::string refused = "JSON object with more than " + std::to_string(kMaxJsonMembers) + " members";
  // One member over the limit tests the edge. The wide object sits in an array under "a", so
  // checking the outermost object alone would miss it.
  for (const size_t members : {kMaxJsonMembers + 1, size_t{1000000}}) {
    const JsonRead wide = read_json(R"({"a":[1,)" + object_of(members) + "]}");
    EXPECT_FALSE(wide.ok()) << members;
    EXPECT_EQ(wide.error, refused) << members;
  }
}

}  // namespace
}  // namespace orv
