/*
 * Exercises the text one start of the program hands to a running instance, and the parsing of how
 * long to wait. Arguments, folder and extra fields go through handover_message into one JSON
 * object, and read_handover_message turns it back or gives an error. Both sides share the limit
 * kMaxHandoverMessage: the writer drops arguments to stay below it, the reader refuses what
 * exceeds it.
 */
#include "app/instance_handover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

TEST(InstanceHandover, TheMessageCarriesArgumentsFolderAndFieldsAndReadsBack) {
  const std::vector<std::string> args{"--open", "Gr\u00fc\u00dfe", "bad\xFF", ""};
  const std::string text = handover_message(args, "C:\\Users\\J\xC3\xB6rg\\Ordner", {{"activation_token", "t-1"}});
  auto message = read_handover_message(text);
  ASSERT_TRUE(message) << message.error();
  // A lone 0xFF cannot stand in JSON text, so it arrives as U+FFFD. The empty argument keeps its
  // place.
  EXPECT_EQ((*message)["args"], Json({"--open", "Gr\u00fc\u00dfe", "bad\uFFFD", ""}));
  EXPECT_EQ((*message)["cwd"], "C:\\Users\\J\xC3\xB6rg\\Ordner");
  EXPECT_EQ((*message)["activation_token"], "t-1");
  EXPECT_EQ(text.find('\n'), std::string::npos) << "a line break may follow it on a stream";

  // A folder of invalid bytes still gives a message a running instance reads.
  EXPECT_TRUE(read_handover_message(handover_message({}, "/tmp/\xC3(")));
}

TEST(InstanceHandover, ACommandLineTooLongGoesWithoutItsArguments) {
  // Each argument has 87381 characters, 262143 together, one below the limit; quotes, commas and
  // the other fields push the message over it.
  const std::vector<std::string> args(3, std::string(kMaxHandoverMessage / 3, 'a'));
  const std::string text = handover_message(args, "/home/me");
  EXPECT_LT(text.size(), kMaxHandoverMessage);
  auto message = read_handover_message(text);
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ((*message)["args"], Json::array());
  EXPECT_EQ((*message)["cwd"], "/home/me");
}

TEST(InstanceHandover, RefusesWhatNoStartSends) {
  const struct {
    std::string bytes;
    // Empty where any error will do, as for text that is cut short.
    std::string error;
  } cases[] = {
      {R"(["args"])", "not a JSON object"},
      {"\"text\"", "not a JSON object"},
      {"", ""},
      {R"({"args":[)", ""},
      {"{\"cwd\":\"\xFF\"}", "not UTF-8"},
      {std::string("{}\0{\"x\":1}", 10), "a NUL byte inside"},
      {"{\"cwd\":\"" + std::string(kMaxHandoverMessage, 'x') + "\"}", "longer than 262144 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    auto message = read_handover_message(c.bytes);
    ASSERT_FALSE(message);
    if (!c.error.empty()) {
      EXPECT_EQ(message.error(), c.error);
    }
  }
}

TEST(InstanceHandover, TheWaitIsMillisecondsInDigitsOnly) {
  using std::chrono::milliseconds;
  // Ten nines are accepted and eleven refused, so the length is bounded as well as the characters.
  const struct {
    std::string text;
    std::optional<milliseconds> wait;
  } cases[] = {
      {"0", milliseconds(0)},
      {"1500", milliseconds(1500)},
      {"9999999999", milliseconds(9999999999)},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5ms", std::nullopt},
      {"1.5", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_handover_wait(c.text), c.wait);
  }
}

}  // namespace
}  // namespace orv
