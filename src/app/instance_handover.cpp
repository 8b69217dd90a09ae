#include "app/instance_handover.h"

#include "core/log.h"
#include "core/os.h"
#include "core/text.h"
#include "orvane/build_config.h"

namespace orv {

std::string handover_message(const std::vector<std::string>& args, std::string_view cwd, const Json& fields) {
  Json message{{"args", Json::array()}, {"cwd", text::utf8_lossy(cwd)}};
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) message[key] = value;
  }
  Json with_args = message;
  Json& list = with_args["args"];
  for (const std::string& a : args) list.push_back(text::utf8_lossy(a));
  if (std::string text = with_args.dump(); text.size() < kMaxHandoverMessage) return text;
  log::warn("single-instance", "the command line is too long to hand over; handing over without it");
  return message.dump();
}

Result<Json> read_handover_message(std::string_view bytes) {
  if (bytes.size() > kMaxHandoverMessage) return Error{"longer than " + std::to_string(kMaxHandoverMessage) + " bytes"};
  if (!text::is_valid_utf8(bytes)) return Error{"not UTF-8"};
  // JSON text has none, and the reader would take one for the end.
  if (bytes.find('\0') != std::string_view::npos) return Error{"a NUL byte inside"};
  auto message = parse_json(bytes);
  if (!message) return Error{message.error()};
  if (!message->is_object()) return Error{"not a JSON object"};
  return message;
}

std::optional<std::chrono::milliseconds> parse_handover_wait(std::string_view text) {
  // Ten digits hold every wait anyone means, and no overflow.
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long ms = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    ms = ms * 10 + (c - '0');
  }
  return std::chrono::milliseconds(ms);
}

std::chrono::milliseconds handover_answer_wait(std::chrono::milliseconds fallback) {
  if constexpr (build::kTestHooks) {
    if (const auto value = os::env("ORVANE_HANDOVER_WAIT_MS")) {
      if (const auto wait = parse_handover_wait(*value)) return *wait;
    }
  }
  return fallback;
}

}  // namespace orv
