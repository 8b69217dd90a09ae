// Shell facilities reached through the invoke bridge: event subscription and
// emission, application queries and the folder picker.
#include "app/facilities.h"

#include "app/dispatch.h"
#include "app/managed_state.h"
#include "lib/services.h"

namespace orv {
namespace {

// Subscribing is checked by the grants like any call; the event sink is told
// which window's document now listens, and delivers only there.
CommandResult listen(const Args& args, const Call& call, Services& services) {
  services.events.note_listening(call.window, args.string("event"), true);
  return Json(args.string("event"));
}

CommandResult unlisten(const Args& args, const Call& call, Services& services) {
  services.events.note_listening(call.window, args.string("event"), false);
  return nullptr;
}

CommandResult emit(const Args& args, const Call&, Services& services) {
  services.events.emit(args.string("event"), args.has("payload") ? args.any("payload") : Json());
  return nullptr;
}

// One named window of the program; no other window hears of it.
CommandResult emit_to(const Args& args, const Call&, Services& services) {
  const std::string& target = args.string("target");
  if (!services.windows || !services.windows->exists(target)) return Error{"window not found: " + target};
  services.events.emit_to(target, args.string("event"), args.has("payload") ? args.any("payload") : Json());
  return nullptr;
}

CommandResult app_name(const Args&, const Call&, Services& services) { return Json(services.config.product_name); }
CommandResult app_version(const Args&, const Call&, Services& services) { return Json(services.config.version); }
CommandResult app_identifier(const Args&, const Call&, Services& services) { return Json(services.config.app_id); }

CommandResult open_dialog(const Args& args, const Call&, Services& services) {
  if (!services.dialogs) return Error{"dialogs are not available"};
  const auto title = args.opt_string("title");
  const auto chosen = services.dialogs->pick_folder(title ? *title : "");
  return chosen ? Json(*chosen) : Json();
}

// Window queries and controls are answered by the window host directly.
CommandResult window_query(const Args& args, const Call&, Services& services) {
  const std::string& label = args.string("label");
  if (!services.windows || !services.windows->exists(label)) return Error{"window not found: " + label};
  const std::string& what = args.string("query");
  if (what == "visible") return Json(services.windows->is_visible(label));
  if (what == "focused") return Json(services.windows->is_focused(label));
  if (what == "fullscreen") return Json(services.windows->is_fullscreen(label));
  return Error{"unknown window query: " + what};
}

CommandResult window_control(const Args& args, const Call&, Services& services) {
  const std::string& label = args.string("label");
  if (!services.windows || !services.windows->exists(label)) return Error{"window not found: " + label};
  const std::string& action = args.string("action");
  if (action == "close")
    services.windows->request_close(label);
  else if (action == "focus")
    services.windows->focus(label);
  else if (action == "unminimize")
    services.windows->unminimize(label);
  else
    return Error{"unknown window control: " + action};
  return nullptr;
}

// Message boxes are shown by the window host, which asks the grants first
// through this row; called as a command it does nothing.
CommandResult message_box(const Args&, const Call&, Services&) { return nullptr; }

}  // namespace

const std::vector<Command>& facility_table() {
  using enum Kind;
  using enum ArgType;
  using enum Access;
  static const std::vector<Command> table = {
      {facility::kListen, Sync, {{"event", String}}, handler<listen>, LocalPages | OperatorApp},
      {facility::kUnlisten, Sync, {{"event", String}}, handler<unlisten>, LocalPages | OperatorApp},
      {facility::kEmit, Sync, {{"event", String}, {"payload", Any, true}}, handler<emit>, LocalPages | OperatorApp},
      {facility::kEmitTo,
       Sync,
       {{"target", String}, {"event", String}, {"payload", Any, true}},
       handler<emit_to>,
       LocalPages | OperatorApp},
      {facility::kAppName, Sync, {}, handler<app_name>, LocalPages},
      {facility::kAppVersion, Sync, {}, handler<app_version>, LocalPages},
      {facility::kAppIdentifier, Sync, {}, handler<app_identifier>, LocalPages},
      {facility::kWindowQuery, Sync, {{"label", String}, {"query", String}}, handler<window_query>, LocalPages},
      {facility::kWindowControl, Sync, {{"label", String}, {"action", String}}, handler<window_control>, LocalPages},
      {facility::kOpenDialog, Async, {{"title", String, true}}, handler<open_dialog>, LocalPages},
      {facility::kMessageBox, Sync, {}, handler<message_box>, LocalPages},
  };
  return table;
}

}  // namespace orv
