// The HTTP client against a loopback peer: status lines, headers, limits, and
// the rule for which addresses may carry an update.
#include <gtest/gtest.h>

#include <chrono>

#include "../fixtures/http_peer.h"
#include "lib/http.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

http::Request request_for(const std::string& url, std::chrono::milliseconds limit) {
  http::Request request;
  request.url = url;
  request.time_limit = limit;
  return request;
}

// A transport failure is recorded without ending the test, and an empty Response takes the place
// of the missing one, so the caller's expectations fail in the normal way and an error result is
// never dereferenced.
http::Response get(const std::string& url, std::chrono::milliseconds limit = 5s) {
  auto response = http::perform(request_for(url, limit));
  EXPECT_TRUE(response.ok()) << response.error();
  return response.ok() ? *response : http::Response{};
}

TEST(Http, StatusReasonAndHeadersOfTheResponse) {
  test::HttpPeer peer;
  peer.route("/ok", test::respond(200, "hello").with_header("X-Thing", "  one  ").with_header("x-thing", "two"));
  peer.route("/custom", test::respond(404, "gone").with_reason("Nothing Here"));
  peer.route("/bare", test::respond(503, ""));
  peer.route("/odd", test::respond(599, ""));

  const auto ok = get(peer.url("/ok"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.reason, "OK");
  EXPECT_EQ(ok.body, "hello");
  EXPECT_EQ(ok.header("X-THING"), "two");  // the last one, case-insensitively
  EXPECT_EQ(http::content_length(ok), 5u);

  EXPECT_EQ(http::describe_status(get(peer.url("/custom"))), "404 Nothing Here");
  EXPECT_EQ(http::describe_status(get(peer.url("/bare"))), "503 Service Unavailable");
  EXPECT_EQ(http::describe_status(get(peer.url("/odd"))), "599 <unknown status code>");
  EXPECT_EQ(http::standard_reason(404), "Not Found");
  EXPECT_EQ(http::standard_reason(599), "");
}

TEST(Http, BodyWithoutContentLengthEndsWithTheConnection) {
  test::HttpPeer peer;
  const std::string big(300000, 'x');
  peer.route("/stream", test::respond(200, big).without_length());
  const auto r = get(peer.url("/stream"));
  EXPECT_EQ(r.body, big);
  EXPECT_EQ(http::content_length(r), std::nullopt);
}

// 300 MiB, or 314572800 bytes: far above both the 4 MiB bound and the memory growth the tests
// allow, so a client that buffered the flood before judging it would fail the memory check.
constexpr unsigned long long kFlood = 300ull << 20;

// Whatever a peer sends, the client reads no more than the request's bound:
// the reply is cut off, nothing of its body is kept and the transfer stops.
TEST(Http, RepliesPastTheBoundAreCutOff) {
  test::HttpPeer peer;
  peer.route("/announced", test::respond(200, "[").followed_by(kFlood, '1'));
  peer.route("/unannounced", test::respond(200, "[").followed_by(kFlood, '1').without_length());
  // This body has no end, so the case can succeed only if the client breaks off by itself; running
  // into the 20 s limit would give an error result and fail the assertion on ok().
  peer.route("/endless", test::respond(200, "[").followed_by_endless('1').chunked());
  peer.route("/error", test::respond(500, "").followed_by(kFlood, 'x').without_length());
  auto many_headers = test::respond(200, "ok");
  // 300 values of 1024 bytes make 307200 bytes, above the 262144 of 256 KiB even before the names
  // are counted, while the body is just two bytes: only the header bound can cut this reply off.
  for (int i = 0; i < 300; ++i)
    many_headers = many_headers.with_header("X-Pad-" + std::to_string(i), std::string(1024, 'h'));
  peer.route("/headers", many_headers);
  struct Case {
    const char* path;
    long status;
    const char* cut_off;
  } cases[] = {
      {"/announced", 200, "the reply is larger than 4 MiB"},
      {"/unannounced", 200, "the reply is larger than 4 MiB"},
      {"/endless", 200, "the reply is larger than 4 MiB"},
      {"/error", 500, "the reply is larger than 4 MiB"},
      {"/headers", 200, "the reply's headers are larger than 256 KiB"},
  };
  for (const auto& c : cases) {
    auto request = request_for(peer.url(c.path), 20s);
    request.max_body = 4u << 20;
    Result<http::Response> r = Error{};
    const auto grown = test::peak_memory_growth(c.path, [&] { r = http::perform(request); });
    // Being cut off is no transport failure: the result is ok, keeps the status that came before
    // the body, and tells of the cut in cut_off.
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
    EXPECT_EQ(r->cut_off, c.cut_off) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_TRUE(r->body.empty()) << c.path;
    // The allowance is 4 MiB + 16 MiB = 20 MiB: room for a full bound of body and some overhead,
    // yet a small part of the flood.
    EXPECT_LT(grown, request.max_body + (16u << 20)) << c.path;
  }
}

TEST(Http, ABodyOfExactlyTheBoundIsKept) {
  test::HttpPeer peer;
  // 65536 bytes, used as the bound itself, so one added character makes 65537 and is over. Each
  // size is served with and without a length, as the excess may show in the header or only in the
  // count of what arrives.
  const std::string bound(64 << 10, 'b');
  peer.route("/full", test::respond(200, bound));
  peer.route("/full-unannounced", test::respond(200, bound).without_length());
  peer.route("/over", test::respond(200, bound + "!"));
  peer.route("/over-unannounced", test::respond(200, bound + "!").without_length());
  for (const char* path : {"/full", "/full-unannounced", "/over", "/over-unannounced"}) {
    auto request = request_for(peer.url(path), 5s);
    request.max_body = bound.size();
    auto r = http::perform(request);
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
    const bool over = std::string_view(path).starts_with("/over");
    EXPECT_EQ(r->cut_off.has_value(), over) << path;
    EXPECT_EQ(r->body, over ? "" : bound) << path;
  }
}

// The body ends at its announced length: what a peer sends past it is never
// read into the reply.
TEST(Http, NothingPastTheAnnouncedLengthIsRead) {
  test::HttpPeer peer;
  // Four bytes are announced and the flood follows them. The surplus counts neither as body nor as
  // a breach of the bound, so cut_off stays empty.
  peer.route("/liar", test::respond(200, "0123").followed_by(kFlood, 'x').announcing(4));
  Result<http::Response> r = Error{};
  const auto grown = test::peak_memory_growth("past the announced length",
                                              [&] { r = http::perform(request_for(peer.url("/liar"), 20s)); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "0123");
  EXPECT_EQ(r->cut_off, std::nullopt);
  EXPECT_LT(grown, 16u << 20);
}

// Nullopt means no usable length and is kept apart from a real length of 0. The run of nines is
// above 18446744073709551615, the largest unsigned 64-bit value, and must give nullopt, not a
// wrapped or clamped number.
TEST(Http, ContentLengthOnlyWhenAPlainDecimal) {
  struct Case {
    const char* value;
    std::optional<unsigned long long> expected;
  } cases[] = {{"12", 12},
               {"0", 0},
               {"", std::nullopt},
               {"+12", std::nullopt},
               {"1 2", std::nullopt},
               {"0x10", std::nullopt},
               {"99999999999999999999999", std::nullopt}};
  for (const auto& c : cases) {
    http::Response r;
    r.headers = {{"Content-Length", c.value}};
    EXPECT_EQ(http::content_length(r), c.expected) << '"' << c.value << '"';
  }
}

TEST(Http, TransportFailuresCarryLibcurlsText) {
  std::string down;
  {
    // The peer lives only in this block; once it is destroyed nothing listens at its address, so
    // the request below meets a refused connection.
    test::HttpPeer gone;
    down = gone.url("/x");
  }
  auto refused = http::perform(request_for(down, 5s));
  ASSERT_FALSE(refused.ok());
  // The missing first letter lets the check match both Connect and connect in libcurl's wording.
  EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();

  test::HttpPeer slow;
  slow.route("/slow", test::respond(200, "late").after(3s));
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = http::perform(request_for(slow.url("/slow"), 200ms));
  ASSERT_FALSE(timed_out.ok());
  // The answer would come after 3 s and the limit is 200 ms, so ending within 2 s shows that the
  // limit stopped the request, with slack for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_NE(timed_out.error().find("timed out"), std::string::npos) << timed_out.error();
}

TEST(Http, SendsMethodHeadersAndBodyAsGiven) {
  test::HttpPeer peer;
  peer.route("/in", test::respond(200, "{}"));
  http::Request request;
  request.method = "POST";
  request.url = peer.url("/in");
  request.headers = {"Content-Type: application/json"};
  request.body = std::string(5000, 'b');  // large enough for curl to think of 100-continue
  auto r = http::perform(request);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // libcurl may add Expect: 100-continue to a large POST by itself and then wait for the peer's
  // go-ahead; the client has to suppress that header.
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[0].body, *request.body);
}

TEST(Http, RedirectsStayWithinTheAllowedSchemes) {
  test::HttpPeer peer;
  peer.route("/from", test::respond(302, "moved").with_header("Location", "/to"));
  peer.route("/to", test::respond(200, "arrived"));
  EXPECT_EQ(get(peer.url("/from")).body, "arrived");

  http::Request https_only;
  https_only.url = peer.url("/from");
  https_only.protocols = "https";
  EXPECT_FALSE(http::perform(https_only).ok());
}

TEST(Http, AddressesThatMayCarryAnUpdate) {
  struct Case {
    const char* url;
    bool dev;            // plain http allowed on loopback
    const char* result;  // protocols, or the start of the error
  } cases[] = {
      {"https://updates.example/updater/latest.json", false, "https"},
      {"https://127.0.0.1/x", false, "https"},
      {"http://127.0.0.1:8080/x", true, "http,https"},
      {"http://127.1.2.3/x", true, "http,https"},
      {"http://localhost:1/x", true, "http,https"},
      {"http://[::1]:1/x", true, "http,https"},
      {"http://127.0.0.1:8080/x", false, "only https addresses are allowed"},
      {"http://updates.example/x", true, "only https addresses are allowed"},
      {"http://128.0.0.1/x", true, "only https addresses are allowed"},
      {"http://localhost.evil.example/x", true, "only https addresses are allowed"},
      {"http://127.0.0.1.evil.example/x", true, "only https addresses are allowed"},
      {"ftp://127.0.0.1/x", true, "only https addresses are allowed"},
      {"not a url", true, "not a valid address"},
  };
  for (const auto& c : cases) {
    const auto r = http::secure_protocols_for(c.url, c.dev);
    const std::string got = r.ok() ? *r : r.error();
    // Errors go on with the address, so only their start is compared. The prefix still tells the
    // two protocol lists apart, since "http,https" does not begin with "https".
    EXPECT_TRUE(got.starts_with(c.result)) << c.url << " dev=" << c.dev << " -> " << got;
  }
}

TEST(Http, ErrorTextsQuoteAddressesAndPhrasesShort) {
  const std::string long_url = "http://updates.example/" + std::string(1 << 20, 'p');
  const auto refused = http::secure_protocols_for(long_url, true);
  ASSERT_FALSE(refused.ok());
  // From an address of over 1 MiB, 199 bytes and an ellipsis remain, which keeps the error short
  // whatever it was given.
  EXPECT_EQ(refused.error(), "only https addresses are allowed: " + long_url.substr(0, 199) + "\u2026");

  http::Response r;
  r.status = 418;
  r.reason = std::string(1 << 20, 'r');
  EXPECT_EQ(http::describe_status(r), "418 " + std::string(199, 'r') + "\u2026");
}

}  // namespace
}  // namespace orv
