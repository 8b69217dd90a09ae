// The message a second start hands the running instance: its arguments and
// working directory as one JSON object, {"args": [...], "cwd": "..."}, plus
// what a desktop adds (the activation token on Linux). The single-instance
// back end of each platform carries the bytes; building and reading them is
// here. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orv {

// The longest message a running instance reads: a command line and a folder
// name fit many times over.
inline constexpr std::size_t kMaxHandoverMessage = 256 * 1024;

// The message as compact JSON, at most kMaxHandoverMessage - 1 bytes (room for
// a line break after it). Arguments and folder are read as UTF-8, invalid
// bytes replaced. `fields` (an object) joins the message's members. The
// running instance ignores the arguments anyway, so a command line too long
// goes without them.
std::string handover_message(const std::vector<std::string>& args, std::string_view cwd,
                             const Json& fields = Json::object());

// A message as it arrived: a JSON object in valid UTF-8 of at most
// kMaxHandoverMessage bytes; anything else is refused with the reason.
Result<Json> read_handover_message(std::string_view bytes);

// What a start is after it looked for the running instance: the instance
// itself (Running), a second start whose message the instance took
// (HandedOver), or one whose message nobody took in time while the instance
// lives (NotAnswering): that process must not run as an instance.
enum class InstanceRole { Running, HandedOver, NotAnswering };

// How long a second start waits for the running instance to take its
// message: one still starting takes it once its event loop runs, which a
// loaded machine may take many seconds to reach.
inline constexpr std::chrono::milliseconds kHandoverAnswerWait{20000};

// How long a second start waits for the running instance to answer:
// `fallback`, except that test builds take the milliseconds
// ORVANE_HANDOVER_WAIT_MS names, so tests need not wait it out.
std::chrono::milliseconds handover_answer_wait(std::chrono::milliseconds fallback);

// A wait in milliseconds as that variable gives it: decimal digits only.
std::optional<std::chrono::milliseconds> parse_handover_wait(std::string_view text);

}  // namespace orv
