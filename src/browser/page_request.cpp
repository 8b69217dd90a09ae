#include "browser/page_request.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include "core/text.h"

namespace orv {

std::string make_nonce() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
  std::array<unsigned char, 16> bits{};
  randombytes_buf(bits.data(), bits.size());
  std::array<char, 2 * 16 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bits.data(), bits.size());
  return std::string(hex.data(), 2 * bits.size());
}

std::string page_call_text(std::string_view function, std::string_view nonce, std::string_view extra) {
  std::string fn(function);
  return "window." + fn + " && window." + fn + "(" + text::json_quote(nonce) + std::string(extra) + ")";
}

Result<Json> page_request(BrowseState& state, UiExecutor& ui, WindowHost& windows, std::string_view function,
                          std::string_view extra, std::chrono::milliseconds limit) {
  const std::string nonce = make_nonce();
  std::promise<Json> sender;
  std::future<Json> receiver = sender.get_future();
  // Replacing an older entry destroys its promise, so its waiter wakes at once.
  std::optional<PendingReport> displaced;
  state.pending_report.with([&](std::optional<PendingReport>& slot) {
    displaced = std::move(slot);
    slot = PendingReport{nonce, std::move(sender)};
  });
  displaced.reset();

  const std::string call = page_call_text(function, nonce, extra);
  const Status evaluated = run_on_ui(ui, [&] { return windows.eval(kBrowserViewLabel, call); });
  if (!evaluated) return Error{evaluated.error()};

  if (receiver.wait_for(limit) == std::future_status::ready) {
    try {
      return receiver.get();
    } catch (const std::future_error&) {
      // Displaced by a newer request: its entry is in the slot now.
    }
  }
  // Only this request's own entry is removed; a newer request keeps waiting.
  std::optional<PendingReport> mine;
  state.pending_report.with([&](std::optional<PendingReport>& slot) {
    if (slot && slot->nonce == nonce) {
      mine = std::move(slot);
      slot.reset();
    }
  });
  return Error{std::string(kPageSilent)};
}

void deliver_report(BrowseState& state, std::string_view reporter_origin, const Json& payload) {
  const std::string shown = state.view_origin->copy();
  // "" (nothing committed yet, or no origin given) and "null" (opaque
  // documents, sandboxed frames) never match anything.
  if (shown.empty() || shown == "null" || reporter_origin != shown) return;
  if (!payload.is_object()) return;
  const auto it = payload.find("nonce");
  if (it == payload.end() || !it->is_string()) return;
  const std::string& nonce = it->get_ref<const std::string&>();
  std::optional<PendingReport> taken;
  state.pending_report.with([&](std::optional<PendingReport>& slot) {
    if (slot && slot->nonce == nonce) {
      taken = std::move(slot);
      slot.reset();
    }
  });
  if (taken) taken->sender.set_value(payload);  // a waiter that gave up just never reads it
}

}  // namespace orv
