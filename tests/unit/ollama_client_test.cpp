// The local model client against a loopback peer standing in for Ollama.
#include <gtest/gtest.h>

#include "../fixtures/http_peer.h"
#include "ollama/client.h"
#include "ollama/commands.h"
#include "support.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::respond;

const Json kMessages = Json::parse(R"([{"role":"user","content":"Hi — there"}])");

// The peer is destroyed on return, so the caller gets a well-formed loopback address whose server
// is gone.
std::string unreachable_base() {
  test::HttpPeer gone;
  return gone.base();
}

TEST(OllamaBase, FromTheEnvironmentVariable) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
    const char* base;
  } cases[] = {
      {"unset", nullptr, "http://localhost:11434"},
      {"empty", "", "http://localhost:11434"},
      {"spaces", "  \t ", "http://localhost:11434"},
      {"bare host and port", "127.0.0.1:9999", "http://127.0.0.1:9999"},
      {"trimmed", " \u00a0myhost:1\n", "http://myhost:1"},
      {"https", "https://ollama.lan", "https://ollama.lan"},
      {"http with a trailing slash", "http://box:11434/", "http://box:11434/"},
      {"prefix rule is four letters, lower case", "HTTP://box", "http://HTTP://box"},
  };
  for (const auto& c : cases) {
    test::EnvGuard env("OLLAMA_HOST", c.value);
    EXPECT_EQ(ollama::base_url(), c.base) << c.name;
  }
}

// POSIX keeps the variable's bytes as they are; Windows keeps UTF-16, in
// which no value is broken UTF-8.
TEST(OllamaBase, AValueThatIsNotUtf8IsNone) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows holds the environment in UTF-16";
#else
  // Neither byte can occur in UTF-8, so the whole value counts as unset instead of being repaired.
  test::EnvGuard env("OLLAMA_HOST", "\xff\xfe");
  EXPECT_EQ(ollama::base_url(), "http://localhost:11434");
#endif
}

TEST(OllamaBase, PathsAreAppendedAsTheyStand) {
  test::HttpPeer peer;
  peer.route("//api/tags", respond(200, R"({"models":[{"name":"double-slash"}]})"));
  // The base ends in a slash and the client adds "/api/tags", which makes "//api/tags". The
  // variable must be set before the call, because the command reads the base from the environment.
  test::EnvGuard env("OLLAMA_HOST", (peer.base() + "/").c_str());
  test::TestServices ts;
  const auto r = ts.call("ollama_status");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().dump(), R"({"running":true,"base":")" + peer.base() + R"(/","models":["double-slash"]})");
  EXPECT_EQ(peer.requests().at(0).path, "//api/tags");
}

TEST(OllamaStatus, ListsStringNamesInTheServersOrder) {
  test::HttpPeer peer;
  // Only objects whose "name" is a string count: of these seven entries, the one without a name,
  // the number, the bare string and the null are passed over, and three remain.
  peer.route("/api/tags", respond(200, R"({"models":[{"name":"qwen2.5:7b"},{"model":"no-name"},{"name":42},"bare",)"
                                       R"({"name":null},{"name":"bge-m3"},{"name":"llama3:latest"}]})"));
  const auto r = ollama::status(peer.base());
  // Compared as text, so the order of the keys is part of what is checked.
  EXPECT_EQ(r.dump(),
            R"({"running":true,"base":")" + peer.base() + R"(","models":["qwen2.5:7b","bge-m3","llama3:latest"]})");
  EXPECT_EQ(peer.requests().at(0).method, "GET");
}

TEST(OllamaStatus, RunningWithoutModelsWhenTheBodyHasNone) {
  // The 200 status alone decides "running"; a body that can't be parsed or has another shape only
  // leaves the list empty.
  for (const char* body : {"not json", "", "[]", "{}", R"({"models":{}})", R"({"models":null})"}) {
    test::HttpPeer peer;
    peer.route("/api/tags", respond(200, body));
    EXPECT_EQ(ollama::status(peer.base()).dump(), R"({"running":true,"base":")" + peer.base() + R"(","models":[]})")
        << body;
  }
}

TEST(OllamaStatus, NotRunningOnErrorStatusUnreachableOrSlowServer) {
  test::HttpPeer peer;
  // The body holds a valid list on purpose: with an error status it must not be read.
  peer.route("/api/tags", respond(500, R"({"models":[{"name":"x"}]})"));
  EXPECT_EQ(ollama::status(peer.base()).dump(), R"({"running":false,"base":")" + peer.base() + R"(","models":[]})");

  const auto down = unreachable_base();
  EXPECT_EQ(ollama::status(down).dump(), R"({"running":false,"base":")" + down + R"(","models":[]})");

  test::HttpPeer slow;
  // The reply would be good if waited for. The 2 s bound lies between the 200 ms timeout and the 3
  // s delay, so it catches a client that waits and still leaves room for a slow machine.
  slow.route("/api/tags", respond(200, R"({"models":[{"name":"x"}]})").after(3s));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ollama::status(slow.base(), 200ms)["running"], false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// 300 MiB, far past the 32 MiB of growth the chat test allows (the 16 MiB bound plus 16 MiB), so a
// client that buffers the whole body can't pass.
constexpr unsigned long long kFlood = 300ull << 20;

// A peer posing as Ollama that never stops talking, one way under each base
// address "<peer>/<flood>".
void route_floods(test::HttpPeer& peer, const std::string& path, const std::string& start) {
  // The variants differ in what the client can learn beforehand: a length, no length, chunks
  // without an end, and an error status. The start text opens a JSON string that is never closed,
  // so no prefix of the flood is a complete document.
  peer.route("/announced" + path, respond(200, start).followed_by(kFlood, 'a'));
  peer.route("/unannounced" + path, respond(200, start).followed_by(kFlood, 'a').without_length());
  peer.route("/endless" + path, respond(200, start).followed_by_endless('a').chunked());
  peer.route("/error-status" + path, respond(500, start).followed_by(kFlood, 'a').without_length());
}
const char* const kFloods[] = {"/announced", "/unannounced", "/endless", "/error-status"};

TEST(OllamaStatus, AFloodedModelListIsRunningWithoutModels) {
  test::HttpPeer peer;
  route_floods(peer, "/api/tags", R"({"models":[{"name":")");
  // "/error-status" is left out because a 500 means not running, while these three must still
  // count as running.
  for (const char* flood : {"/announced", "/unannounced", "/endless"}) {
    Json r;
    // An endless reply can stop only at the size bound or at the 20 s timeout. A timeout would
    // give "running":false, so the expected true shows that the bound ended it.
    const auto grown = test::peak_memory_growth(flood, [&] { r = ollama::status(peer.base() + flood, 20s); });
    EXPECT_EQ(r.dump(), R"({"running":true,"base":")" + peer.base() + flood + R"(","models":[]})");
    EXPECT_LT(grown, ollama::kMaxTagsBytes + (16u << 20)) << flood;
  }
}

TEST(OllamaChat, RepliesPastTheBoundAreBadResponses) {
  test::HttpPeer peer;
  route_floods(peer, "/api/chat", R"({"message":{"content":")");
  for (const char* flood : kFloods) {
    Json r;
    const auto grown =
        test::peak_memory_growth(flood, [&] { r = ollama::chat(peer.base() + flood, "m", kMessages, 20s); });
    // The same error is expected for "/error-status": the size of the reply is reported there
    // instead of the HTTP 500.
    EXPECT_EQ(
        r, Json({{"ok", false}, {"text", ""}, {"error", "Bad response from Ollama: the reply is larger than 16 MiB"}}))
        << flood;
    EXPECT_LT(grown, ollama::kMaxChatBytes + (16u << 20)) << flood;
  }
}

// A reply within the bound that is one unterminated string: the error quotes
// the start of it, not all of it.
TEST(OllamaChat, AHugeTokenIsQuotedShort) {
  test::HttpPeer peer;
  const std::string start = R"({"message":{"content":")";
  // Taking off the start's length makes the reply exactly kMaxChatBytes, the largest size still
  // accepted, so the error has to come from the parser and not from the bound.
  peer.route("/api/chat", respond(200, start).followed_by(ollama::kMaxChatBytes - start.size(), 'a'));
  Json r;
  const auto grown =
      test::peak_memory_growth("huge token", [&] { r = ollama::chat(peer.base(), "m", kMessages, 20s); });
  const auto error = r["error"].get<std::string>();
  EXPECT_TRUE(error.starts_with("Bad response from Ollama: [json.exception.parse_error.101] ")) << error.substr(0, 300);
  // The opening quote, 62 letters and the ellipsis make 64 characters of quoted token.
  EXPECT_TRUE(error.ends_with("missing closing quote; last read: '\"" + std::string(62, 'a') + "\u2026'"))
      << error.substr(0, 300);
  EXPECT_LT(error.size(), 300u);
  // The reply, and the JSON reader's copies of the token while it builds its error.
  EXPECT_LT(grown, 10 * ollama::kMaxChatBytes);
}

TEST(OllamaChat, SendsTheConversationAndReturnsTheReply) {
  test::HttpPeer peer;
  peer.route("/api/chat", respond(200, R"({"model":"m","message":{"role":"assistant","content":"  Hello!\n"}})"));
  // The spaces around the model name are there to show that it is sent untrimmed; the reply's text
  // comes back untrimmed as well.
  const auto r = ollama::chat(peer.base(), " llama3 ", kMessages);
  EXPECT_EQ(r.dump(), R"({"ok":true,"text":"  Hello!\n","error":null})");

  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/chat");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // "stream":false asks Ollama for one JSON object in place of a series of partial ones, which is
  // the form the client parses.
  EXPECT_EQ(seen[0].body,
            "{\"messages\":[{\"role\":\"user\",\"content\":\"Hi \xe2\x80\x94 there\"}],\"model\":\" llama3 \","
            "\"stream\":false}");
}

TEST(OllamaChat, ABlankModelIsRefusedWithoutContact) {
  test::HttpPeer peer;
  // U+3000 is the ideographic space: blank means Unicode white space, not only ASCII.
  for (const char* model : {"", "  ", "\t\u3000"}) {
    EXPECT_EQ(ollama::chat(peer.base(), model, kMessages).dump(),
              R"({"ok":false,"text":"","error":"No model selected."})");
  }
  EXPECT_TRUE(peer.requests().empty());
}

TEST(OllamaChat, ErrorStatusesCarryCodePhraseAndTrimmedBody) {
  test::HttpPeer peer;
  // The phrase is looked up from the code, with a placeholder for 599, which has none. The body is
  // trimmed, a broken byte becomes U+FFFD, and a long text is cut to 200 characters: 199 letters
  // and the ellipsis.
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {404, "model \"nope\" not found, try pulling it first\n",
       "Ollama error (HTTP 404 Not Found): model \"nope\" not found, try pulling it first"},
      {500, "", "Ollama error (HTTP 500 Internal Server Error): "},
      {599, " odd ", "Ollama error (HTTP 599 <unknown status code>): odd"},
      {400, "bad \xff bytes", "Ollama error (HTTP 400 Bad Request): bad \xef\xbf\xbd bytes"},
      {502, "\n  " + std::string(1 << 20, 'e') + "  \n",
       "Ollama error (HTTP 502 Bad Gateway): " + std::string(199, 'e') + "\u2026"},
  };
  for (const auto& c : cases) {
    // The server's own phrase does not matter; the standard one is shown.
    peer.route("/api/chat", respond(c.status, c.body).with_reason("Whatever"));
    const auto r = ollama::chat(peer.base(), "m", kMessages);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["text"], "");
    EXPECT_EQ(r["error"], c.error);
  }
}

TEST(OllamaChat, RepliesWithoutUsableContent) {
  test::HttpPeer peer;
  const std::string nothing = "The model returned nothing (is it a chat model? embedding models like bge can't chat).";
  // The cases cover content that is missing, not a string, under a message that is no object,
  // without any message, and blank. Only the blank one has text to hand back, and it is returned
  // although "ok" is false.
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {R"({"message":{"role":"assistant"}})", ""},
      {R"({"message":{"content":7}})", ""},
      {R"({"message":"hi"})", ""},
      {R"({"embedding":[0.1]})", ""},
      {R"({"message":{"content":" \n\t"}})", " \n\t"},
  };
  for (const auto& c : cases) {
    peer.route("/api/chat", respond(200, c.body));
    const auto r = ollama::chat(peer.base(), "bge-m3", kMessages);
    EXPECT_EQ(r, Json({{"ok", false}, {"text", c.text}, {"error", nothing}})) << c.body;
  }

  peer.route("/api/chat", respond(200, "<html>busy</html>"));
  const auto bad = ollama::chat(peer.base(), "m", kMessages);
  EXPECT_EQ(bad["ok"], false);
  // Only the beginning is compared, since the rest is the JSON library's own wording.
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with("Bad response from Ollama: [json.exception.parse_error"))
      << bad["error"];
}

TEST(OllamaChat, UnreachableOrTooSlowServer) {
  const auto down = unreachable_base();
  auto r = ollama::chat(down, "m", kMessages);
  EXPECT_EQ(r["ok"], false);
  const auto error = r["error"].get<std::string>();
  EXPECT_TRUE(error.starts_with("Couldn't reach Ollama at " + down + " \u2014 is it running? (")) << error;
  EXPECT_TRUE(error.ends_with(")"));
  // Longer than the same message with empty parentheses, so a reason stands between them whatever
  // its wording.
  EXPECT_GT(error.size(), ("Couldn't reach Ollama at " + down + " \u2014 is it running? ()").size());

  test::HttpPeer slow;
  slow.route("/api/chat", respond(200, R"({"message":{"content":"late"}})").after(3s));
  const auto started = std::chrono::steady_clock::now();
  r = ollama::chat(slow.base(), "m", kMessages, 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // A timeout is reported with the same message as a refused connection.
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("Couldn't reach Ollama at " + slow.base())) << r["error"];
}

TEST(OllamaChat, HandlerReadsTheEnvironmentAndNeverRejects) {
  test::HttpPeer peer;
  peer.route("/api/chat", respond(200, R"({"message":{"content":"ok"}})"));
  test::EnvGuard env("OLLAMA_HOST", peer.base().c_str());
  test::TestServices ts;
  // The null conversation is passed on to the server unchecked. The ok() below tells that the
  // command itself succeeded; the "ok" inside the value tells how the chat went.
  const auto r = ts.call("ollama_chat", {{"model", "m"}, {"messages", nullptr}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().dump(), R"({"ok":true,"text":"ok","error":null})");
  EXPECT_EQ(peer.requests().at(0).body, R"({"messages":null,"model":"m","stream":false})");
}

}  // namespace
}  // namespace orv
