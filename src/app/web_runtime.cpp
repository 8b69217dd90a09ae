/*
 * Turns what the platform's probe found into one verdict: start or not, with the text for the user
 * or the log. judge_web_runtime picks the text by the step the probe ended at, and for a found
 * runtime compares its version with the minimum. Version texts are split into four numbers first,
 * and a text that cannot be split gives no order instead of a wrong one.
 */
#include "app/web_runtime.h"

#include <cstdio>

namespace orv {
namespace {

std::string hex_code(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// "131.0.2903.40" and the like, without the channel.
bool read_numbers(std::string_view text, WebRuntimeVersion& out) {
  // Parts the text leaves out stay zero: "131.0" reads as {131, 0, 0, 0}. After a failure `out`
  // may hold the parts read so far, so callers must drop it.
  out = {0, 0, 0, 0};
  size_t part = 0;
  size_t i = 0;
  while (true) {
    // Checked at the start of each part, this refuses an empty text, a leading or trailing dot,
    // two dots in a row and a fifth number.
    if (part == out.size() || i == text.size() || text[i] < '0' || text[i] > '9') return false;
    uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<uint64_t>(text[i] - '0');
      // Tested after each digit, so `value` is at most UINT32_MAX before it is multiplied and the
      // 64-bit sum cannot overflow.
      if (value > UINT32_MAX) return false;
      ++i;
    }
    out[part++] = static_cast<uint32_t>(value);
    if (i == text.size()) return true;
    if (text[i] != '.') return false;
    ++i;
  }
}

std::string get_runtime(std::string_view product_name, std::string_view verb) {
  return std::string(verb) + " the Evergreen WebView2 Runtime from " + std::string(kWebRuntimeDownloadUrl) +
         " and start " + std::string(product_name) + " again.";
}

}  // namespace

std::optional<WebRuntimeVersion> parse_web_runtime_version(std::string_view text) {
  // A channel follows the numbers after one space: "131.0.2903.40 beta".
  if (const size_t space = text.find(' '); space != std::string_view::npos) {
    const std::string_view channel = text.substr(space + 1);
    // A trailing space with no channel and a second space both make the whole text unreadable.
    if (channel.empty() || channel.find(' ') != std::string_view::npos) return std::nullopt;
    text = text.substr(0, space);
  }
  WebRuntimeVersion version;
  if (!read_numbers(text, version)) return std::nullopt;
  return version;
}

std::optional<int> compare_web_runtime_versions(std::string_view a, std::string_view b) {
  const auto left = parse_web_runtime_version(a);
  const auto right = parse_web_runtime_version(b);
  if (!left || !right) return std::nullopt;
  if (*left < *right) return -1;
  return *left == *right ? 0 : 1;
}

WebRuntimeVerdict judge_web_runtime(const WebRuntimeProbe& probe, std::string_view product_name,
                                    std::string_view minimum) {
  const std::string product(product_name);
  const std::string reinstall = " Reinstall " + product + " to restore it.";
  switch (probe.step) {
    case WebRuntimeProbe::Step::LoaderMissing:
      return {false, product + " cannot start: its file " + probe.subject + " is missing." + reinstall};
    case WebRuntimeProbe::Step::LoaderUnloadable:
      return {false, product + " cannot start: its file " + probe.subject +
                         " could not be loaded: " + probe.error_text +
                         (probe.error_text.empty() || probe.error_text.back() == '.' ? "" : ".") + reinstall};
    case WebRuntimeProbe::Step::FunctionMissing:
      return {false, product + " cannot start: its WebView2 loader has no function " + probe.subject + "." + reinstall};
    case WebRuntimeProbe::Step::QueryFailed:
      // These two codes mean no runtime is installed, so they leave the switch for the final
      // return instead of being shown as a failed query.
      if (probe.code == kRuntimeNotFoundCode || probe.code == kRuntimePathNotFoundCode) break;
      return {false, product + " cannot start: looking for the Microsoft Edge WebView2 Runtime failed (" +
                         hex_code(probe.code) + (probe.error_text.empty() ? "" : ": " + probe.error_text) + "). " +
                         get_runtime(product_name, "Install")};
    case WebRuntimeProbe::Step::Found:
      // A query that succeeds without naming a version counts as no runtime too and ends at the
      // same final return.
      if (!probe.version || probe.version->empty()) break;
      if (const auto order = compare_web_runtime_versions(*probe.version, minimum); !order) {
        // The runtime is there; what its version says is its business, and
        // making the environment reports any real trouble.
        return {true, "WebView2 Runtime of unreadable version \"" + *probe.version + "\"; starting anyway"};
      } else if (*order < 0) {
        return {false, product + " needs the Microsoft Edge WebView2 Runtime " + std::string(minimum) +
                           " or later; this computer has " + *probe.version + ". " +
                           get_runtime(product_name, "Update")};
      }
      return {true, "WebView2 Runtime " + *probe.version};
  }
  return {false, product + " needs the Microsoft Edge WebView2 Runtime, which is not installed. " +
                     get_runtime(product_name, "Install")};
}

}  // namespace orv
