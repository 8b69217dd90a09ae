// The Ollama reply parsers on any body a server could send: a chat reply is
// the record {ok, text, error} with ok exactly when the text is not blank, and
// the model list holds only names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.h"
#include "fuzz_check.h"
#include "ollama/client.h"

using orv::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const orv::Json reply = orv::ollama::chat_reply_from(body);
  require(reply.is_object() && reply.size() == 3 && reply["ok"].is_boolean() && reply["text"].is_string(),
          "a chat reply is {ok, text, error}", reply.dump(-1, ' ', false, orv::Json::error_handler_t::replace));
  const bool blank = orv::text::trim(reply["text"].get<std::string>()).empty();
  if (reply["ok"].get<bool>()) {
    require(!blank && reply["error"].is_null(), "an ok reply has text and no error");
  } else {
    require(blank, "a reply with text is ok");
    require(reply["error"].is_string() && !reply["error"].get<std::string>().empty(), "a failed reply says why");
  }

  const orv::Json names = orv::ollama::model_names(body);
  require(names.is_array(), "the model list is an array");
  for (const orv::Json& name : names) require(name.is_string(), "the model list holds names");
  return 0;
}
