// The Windows program's entry: puts the shell together in its start-up order
// and runs the Win32 message loop until the tray's quit, an update restart or
// the end of the user's session.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/grants.h"
#include "app/instance_handover.h"
#include "app/managed_state.h"
#include "app/web_runtime.h"
#include "core/log.h"
#include "core/os_error.h"
#include "lib/app_config.h"
#include "lib/events.h"
#include "lib/paths.h"
#include "lib/services.h"
#include "platform/windows/conpty_windows.h"
#include "platform/windows/executable_windows.h"
#include "platform/windows/process_windows.h"
#include "platform/windows/single_instance_windows.h"
#include "platform/windows/ui_windows.h"
#include "platform/windows/webview_runtime.h"
#include "platform/windows/wide.h"

// After windows.h (wide.h), which it needs.
#include <shellapi.h>

namespace {

constexpr char kProductFallback[] = "OrvaneOS";

void show_error(const std::string& title, const std::string& text) {
  ::MessageBoxW(nullptr, orv::win::to_wide(text).c_str(), orv::win::to_wide(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

[[noreturn]] void fatal(const std::string& message) {
  using namespace orv;
  log::error("startup", message);
  log::close_file();
  // A GUI program has no console to write to: the user reads it here.
  show_error(kProductFallback, message);
  // Also called from inside the loop: no exit handlers with worker threads
  // still alive.
  std::_Exit(1);
}

// The command line as UTF-8, the program's name first.
std::vector<std::string> arguments() {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return out;
  for (int i = 0; i < count; ++i) out.push_back(orv::win::to_utf8(wide[i]));
  ::LocalFree(wide);
  return out;
}

// Events reach the pages through the web host; until it is in place there is
// no page to hand them to.
// [web host] Replaced by the web host's page bridge (the EventSink of every
// window), which Services gets below.
class NoPages final : public orv::EventSink {
 public:
  bool emit(std::string_view, const orv::Json&) override { return false; }
};

// Starts the program's file again, on its own: not in a job of ours, which
// would end it with us.
orv::Status start_again(const std::filesystem::path& executable) {
  std::wstring command_line = L"\"" + executable.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return orv::Error{orv::os_error_text()};
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return orv::ok_status();
}

int run() {
  using namespace orv;
  const AppConfig config = AppConfig::from_build();
  Paths paths = Paths::for_user(config.app_id);
  const auto running = win::running_executable();
  if (running) paths.executable = *running;
  const std::vector<std::string> args = arguments();

  // Facilities, in order, except that the single-instance guard comes before
  // the log file: a second start never writes to the running instance's file
  // or cuts it short. A second start hands its command line to the running
  // instance and ends here, before it makes any window.
  auto instance = std::make_unique<win::SingleInstance>(config.app_id);
  if (auto role = instance->claim(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()),
                                  handover_answer_wait(win::SingleInstance::kAnswerWait));
      !role) {
    fatal("Failed to build the application: single-instance guard: " + role.error());
  } else if (*role == win::SingleInstance::Role::HandedOver) {
    return 0;
  } else if (*role == win::SingleInstance::Role::NotAnswering) {
    // It keeps the session's configuration: never a second instance beside it.
    const std::string text = config.product_name + " is running but not answering.";
    log::error("startup", text);
    show_error(config.product_name, text + "\n\nWait a moment and start it again, or end the running " +
                                         config.product_name + " first.");
    return 1;
  }

  const auto opened = log::open_file(paths.log_dir, config.product_name + ".log");
  log::info("startup", config.product_name, " ", config.version, " starting");
  if (!opened) log::warn("startup", opened.error());
  if (!running) log::warn("startup", running.error());

  // The web runtime, before any window, tray icon or shortcut of ours: without
  // it the program can show nothing, so the user is told what is missing and
  // where to get it.
  win::WebRuntimeProbeResult runtime = win::probe_web_runtime(paths.executable.parent_path());
  const WebRuntimeVerdict verdict = judge_web_runtime(runtime.probe, config.product_name);
  if (!verdict.run) {
    log::error("startup", verdict.message);
    show_error(config.product_name, verdict.message);
    log::info("shutdown", "ended: no web runtime");
    log::close_file();
    return 1;
  }
  log::info("startup", verdict.message);

  win::Win32Ui ui;
  win::Win32AppControl app(ui);
  // [dialogs] The message-dialog and folder-picker facility (lib/dialogs.h)
  // goes here, made with `ui`, and into Services below (&dialogs).
  // [installation] The installed copy's update path (lib/installation.h, the
  // NSIS installer in passive mode) goes here, made with paths.executable,
  // and into Services below (&installation).

  // Every child process and the terminal's shells are started through these;
  // they outlive everything handed them.
  win::WindowsProcessLauncher processes;
  win::ConPtyTerminal terminal("powershell.exe");

  // Command table, grants, managed state (created once, before any window).
  const CommandRegistry registry = build_registry();
  const Grants grants(config.operator_origin);
  auto state = std::make_unique<ManagedState>(terminal);

  // [web host] The web profiles, the page bridge (the events' sink), the
  // browsing view and the window host go here, given runtime.loader (its
  // create_environment() makes the WebView2 environment) and `ui`; the host
  // goes into Services (&windows), the bridge replaces `no_pages`. Its page
  // schemes take `dispatcher` (below). The window-close routing: closing the
  // browser control window closes the browsing view; closing the terminal
  // window calls close_session(state->term).
  NoPages no_pages;
  Services services{config, paths, no_pages, ui, processes, nullptr, &app, nullptr, nullptr};
  TaskPool pool;
  Dispatcher dispatcher(registry, grants, services, *state, pool);

  // Nothing started here outlives the program: the terminal's shell and its
  // tree, and every CLI run still going, whatever waits for it. Run once:
  // after the loop, or inside the session's end.
  bool shut_down = false;
  auto shutdown = [&] {
    if (shut_down) return;
    shut_down = true;
    dispatcher.flush_log();
    close_session(state->term);
    processes.end_all();
  };
  // Windows may end the process as soon as WM_ENDSESSION returns: the whole
  // shutdown happens inside it, and the process ends there with status 0.
  app.on_session_end([&] {
    log::info("shutdown", "the session ends");
    shutdown();
    log::info("shutdown", "ended with status 0");
    log::close_file();
    std::_Exit(0);
  });

  // The running instance ignores the arguments and folder a second start
  // sends and brings the main window forward; the second start let it take
  // the foreground.
  instance->listen([](const Json&) {
    // [web host] bring_forward_main(windows)
  });

  // When the loop runs: the main window, then the setup step.
  ui.post([&] {
    // [web host] windows.create_operator_app() goes here.
    // [tray and hot keys] The setup step goes here: the tray icon
    // (Shell_NotifyIconW, icon ORVANE_ICON_ID of platform/windows/resources.h,
    // tooltip kTrayTooltip, the kTrayMenu items routed by on_tray_menu with
    // `app`), then the global shortcuts (RegisterHotKey, shortcuts.json in
    // paths.config_dir). A failure is
    // fatal("Failed to setup app: error encountered during setup hook: " + error).
    log::info("startup", "event loop running");
  });

  const int loop_status = ui.run();
  log::info("shutdown", "event loop ended");
  shutdown();
  // Async commands may still be running: their calls are never answered, and
  // nothing waits for them.
  if (app.restart_requested()) {
    log::info("shutdown", "restarting");
    // The new process must find the guard free, not hand over to this one.
    instance.reset();
    // The new process appends to the same log.
    log::close_file();
    if (auto started = start_again(paths.executable); !started) {
      (void)log::open_file(paths.log_dir, config.product_name + ".log");
      fatal("restart failed: " + started.error());
    }
    std::_Exit(0);
  }
  // The status quit asked for, or 0 for a polite close.
  const int status = loop_status;
  log::info("shutdown", "ended with status ", status);
  log::close_file();
  std::_Exit(status);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    return run();
  } catch (const std::exception& e) {
    fatal(std::string("Failed to run the application: ") + e.what());
  }
}
