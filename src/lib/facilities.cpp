// Shell facilities reached through the invoke bridge: event subscription and
// emission, application queries and the folder picker.
#include "lib/facilities.h"

#include "lib/dispatch.h"
#include "lib/services.h"

namespace orv {
namespace {

// Subscribing is checked by the grants like any call; the event sink is told
// which window's document now listens, and delivers only there.
CommandResult listen(const Args& args, Services& services) {
  // The window comes from the caller that run() recorded for this thread, not from an argument, so
  // a page can subscribe only its own window.
  services.events.note_listening(calling_window(), args.string("event"), true);
  return Json(args.string("event"));
}

CommandResult unlisten(const Args& args, Services& services) {
  services.events.note_listening(calling_window(), args.string("event"), false);
  return nullptr;
}

CommandResult emit(const Args& args, Services& services) {
  // A payload left out is sent as JSON null. The result of emit is dropped, so the page gets null
  // even when the event could not be handed over.
  services.events.emit(args.string("event"), args.has("payload") ? args.any("payload") : Json());
  return nullptr;
}

// One named window of the program; no other window hears of it.
CommandResult emit_to(const Args& args, Services& services) {
  const std::string& target = args.string("target");
  // A program without a window host answers like one that lacks this window, so the pointer is
  // never followed when null.
  if (!services.windows || !services.windows->exists(target)) return Error{"window not found: " + target};
  services.events.emit_to(target, args.string("event"), args.has("payload") ? args.any("payload") : Json());
  return nullptr;
}

CommandResult app_name(const Args&, Services& services) { return Json(services.config.product_name); }
CommandResult app_version(const Args&, Services& services) { return Json(services.config.version); }
CommandResult app_identifier(const Args&, Services& services) { return Json(services.config.app_id); }

CommandResult open_dialog(const Args& args, Services& services) {
  // The dialogs service is optional, so this test has to precede the call below.
  if (!services.dialogs) return Error{"dialogs are not available"};
  const auto title = args.opt_string("title");
  // pick_folder blocks until the user answers and must not run on the UI thread, which is why the
  // table lists this command as Async. Without a title the picker gets an empty one; the temporary
  // string behind the view lives until the call returns.
  const auto chosen = services.dialogs->pick_folder(title ? *title : "");
  // A cancelled picker is a normal answer, null, and not an error.
  return chosen ? Json(*chosen) : Json();
}

// Window queries and controls are answered by the window host directly.
CommandResult window_query(const Args& args, Services& services) {
  const std::string& label = args.string("label");
  // The label is an argument, so a page may ask about a window other than its own, as far as the
  // grants let it call this. The window is checked before the query word: a wrong label with a
  // wrong query reports the label.
  if (!services.windows || !services.windows->exists(label)) return Error{"window not found: " + label};
  const std::string& what = args.string("query");
  if (what == "visible") return Json(services.windows->is_visible(label));
  if (what == "focused") return Json(services.windows->is_focused(label));
  if (what == "fullscreen") return Json(services.windows->is_fullscreen(label));
  return Error{"unknown window query: " + what};
}

CommandResult window_control(const Args& args, Services& services) {
  const std::string& label = args.string("label");
  if (!services.windows || !services.windows->exists(label)) return Error{"window not found: " + label};
  const std::string& action = args.string("action");
  // Each branch only passes the request on, and the null returned below says that the action word
  // was known, not that the window has already closed or taken the focus.
  if (action == "close") services.windows->request_close(label);
  else if (action == "focus") services.windows->focus(label);
  else if (action == "unminimize") services.windows->unminimize(label);
  else return Error{"unknown window control: " + action};
  return nullptr;
}

}  // namespace

// Same form as command_table(), and build_registry() adds these rows after that table's, so a name
// must be unique across both. The Sync rows run on the thread that dispatches the call, so their
// handlers should stay short.
const std::vector<Command>& facility_table() {
  using enum Kind;
  using enum ArgType;
  static const std::vector<Command> table = {
      {facility::kListen, Sync, {{"event", String}}, listen},
      {facility::kUnlisten, Sync, {{"event", String}}, unlisten},
      {facility::kEmit, Sync, {{"event", String}, {"payload", Any, true}}, emit},
      {facility::kEmitTo, Sync, {{"target", String}, {"event", String}, {"payload", Any, true}}, emit_to},
      {facility::kAppName, Sync, {}, app_name},
      {facility::kAppVersion, Sync, {}, app_version},
      {facility::kAppIdentifier, Sync, {}, app_identifier},
      {facility::kWindowQuery, Sync, {{"label", String}, {"query", String}}, window_query},
      {facility::kWindowControl, Sync, {{"label", String}, {"action", String}}, window_control},
      {facility::kOpenDialog, Async, {{"title", String, true}}, open_dialog},
      {facility::kMessageBox, Sync, {}, [](const Args&, Services&) -> CommandResult { return nullptr; }},
  };
  return table;
}

}  // namespace orv
