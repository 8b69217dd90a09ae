// A turn's stream relay on any bytes the tool could print, arriving in pieces
// of any size: the lines match a plain split of the whole stream at "\n"
// (dropping a "\r" before it, stopping at the first line that is not UTF-8),
// every line that is one JSON value nested no deeper than the limit is
// broadcast unchanged, and the session id is the last one carried.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "fuzz_check.h"
#include "harness/cli.h"
#include "harness/relay.h"
#include "lib/events.h"
#include "platform/posix/stream_posix.h"

using orv::fuzz::require;

namespace {

class Collect : public orv::EventSink {
 public:
  bool emit(std::string_view name, const orv::Json& payload) override {
    require(name == "local-pim://event", "events carry the relay's name");
    payloads.push_back(payload);
    return true;
  }
  std::vector<orv::Json> payloads;
};

// The stream split by the rule alone.
std::vector<std::string_view> expected_lines(std::string_view rest) {
  std::vector<std::string_view> lines;
  while (!rest.empty()) {
    std::string_view piece = rest;
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      rest = {};
    } else {
      piece = rest.substr(0, nl);
      if (piece.ends_with('\r')) piece.remove_suffix(1);
      rest.remove_prefix(nl + 1);
    }
    if (!orv::text::is_valid_utf8(piece)) break;
    lines.push_back(piece);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Two piece sizes the writer alternates between; every write arrives as one read.
  const size_t pieces[2] = {1u + data[0], 1u + data[1] * 64u};
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  int fds[2];
  require(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  std::thread writer([&] {
    size_t done = 0;
    for (int i = 0; done < stream.size(); ++i) {
      const size_t n = std::min(pieces[i % 2], stream.size() - done);
      if (::send(fds[1], stream.data() + done, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
      done += n;
    }
    ::close(fds[1]);
  });

  Collect events;
  orv::TurnResult state{.session_id = "before"};
  orv::Stream read_end = orv::posix::stream_of(orv::UniqueFd(fds[0]));
  orv::LineReader reader(read_end);
  const bool ended = orv::relay_stream(reader, state, "local-pim://event", events,
                                       std::chrono::steady_clock::now() + std::chrono::seconds(60));
  ::shutdown(fds[0], SHUT_RDWR);  // a writer still sending after an error stops
  writer.join();
  read_end.close();
  require(ended, "a stream that ends is not a time-out");

  std::vector<orv::Json> broadcast;
  std::optional<std::string> session = "before";
  for (const std::string_view line : expected_lines(stream)) {
    if (orv::text::trim(line).empty()) continue;
    auto read = orv::parse_json(line);  // a line nested beyond the limit is no event either
    if (!read) continue;
    orv::Json& value = *read;
    if (value.is_object() && value.contains("session_id") && value["session_id"].is_string()) {
      session = value["session_id"].get<std::string>();
    }
    broadcast.push_back(std::move(value));
  }
  require(events.payloads == broadcast, "the broadcast lines are the stream's JSON lines",
          std::to_string(events.payloads.size()) + " broadcast, " + std::to_string(broadcast.size()) + " expected");
  require(state.session_id == session, "the session id is the last one carried");
  return 0;
}
