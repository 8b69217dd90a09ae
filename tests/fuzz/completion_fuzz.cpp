// The completion output parser on any bytes the tool could print: a result is
// ok exactly when it has text that is not blank, and otherwise carries an error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz_check.h"
#include "harness/completion.h"

using orv::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const orv::CompletionResult r = orv::parse_completion(output);
  if (r.ok) {
    require(!r.error && !orv::text::trim(r.text).empty(), "an ok result has text and no error", r.text);
  } else {
    require(r.error && !r.error->empty(), "a failed result says why");
  }
  require(orv::text::is_valid_utf8(r.text), "the text is UTF-8", r.text);
  const orv::Json json = r.to_json();
  require(json["ok"] == r.ok && json["input_tokens"] == r.input_tokens && json["output_tokens"] == r.output_tokens,
          "the record carries the result");
  return 0;
}
