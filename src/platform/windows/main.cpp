// The Windows program's entry: puts the shell together in its start-up order
// and runs the Win32 message loop until the tray's quit, an update restart or
// the end of the user's session.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/dispatch.h"
#include "app/grants.h"
#include "app/instance_handover.h"
#include "app/managed_state.h"
#include "app/tray_menu.h"
#include "app/tray_settings.h"
#include "app/web_runtime.h"
#include "core/json.h"
#include "core/log.h"
#include "core/os_error.h"
#include "harness_term/input_writer.h"
#include "lib/app_config.h"
#include "lib/events.h"
#include "lib/http_proxy.h"
#include "lib/paths.h"
#include "lib/services.h"
#include "lib/window_table.h"
#include "platform/windows/clipboard_windows.h"
#include "platform/windows/conpty_windows.h"
#include "platform/windows/dialogs_windows.h"
#include "platform/windows/executable_windows.h"
#include "platform/windows/installation_windows.h"
#include "platform/windows/process_windows.h"
#include "platform/windows/proxy_windows.h"
#include "platform/windows/shortcuts_windows.h"
#include "platform/windows/single_instance_windows.h"
#include "platform/windows/tray_windows.h"
#include "platform/windows/ui_windows.h"
#include "platform/windows/web/browsing_view_win.h"
#include "platform/windows/web/page_bridge_win.h"
#include "platform/windows/web/script_dialogs_win.h"
#include "platform/windows/web/window_host_win.h"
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

// Menu items, menu and tray icon, then the four shortcuts in their order. A
// shortcut another program holds is told to the user and left out.
orv::Status setup(orv::WindowHost& windows, orv::AppControl& app, orv::win::Tray& tray,
                  orv::win::Shortcuts& shortcuts) {
  using namespace orv;
  if (auto created = tray.create(shell_tray_settings(windows, app)); !created) return created;
  // Ctrl+Shift+V in our terminal: the hot key took the keys from the page, so
  // the clipboard's text is handed to the page's emulator, which pastes it as
  // a paste (bracketed where the shell asked for it).
  return shortcuts.install(windows, [&windows] {
    auto text = win::clipboard_text(kMaxWaitingInput);
    if (!text) {
      log::warn("shortcuts", "paste into the terminal: ", text.error());
      return;
    }
    if (text->empty()) return;
    (void)windows.eval(kTerminalLabel, "window.__orvanePaste && window.__orvanePaste(" + Json(*text).dump() + ")");
  });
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
    show_error(config.product_name,
               text + "\n\nWait a moment and start it again, or end the running " + config.product_name + " first.");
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
  // The folder picker belongs to the main window once it exists.
  win::WebViewWindowHost* host = nullptr;
  win::Win32Dialogs dialogs(ui, [&host] { return host ? host->hwnd(kMainLabel) : HWND{nullptr}; });
  // The copy the installer put in place updates through a new installer; its
  // work folder is beside the logs, under the user's local data.
  win::WindowsInstallation installation(
      {.executable = paths.executable, .public_key = config.update_pubkey, .work_root = paths.log_dir.parent_path()});
  // The update check and download follow the user's proxy settings, which
  // libcurl does not read here; loopback (a local Ollama) goes direct.
  http::set_proxy_resolver(std::make_shared<win::WindowsProxyResolver>());

  // Every child process and the terminal's shells are started through these;
  // they outlive everything handed them.
  win::WindowsProcessLauncher processes;
  win::ConPtyTerminal terminal("powershell.exe");

  // Command table, grants, managed state (created once, before any window).
  const CommandRegistry registry = build_registry();
  const Grants grants(config.operator_origin);
  auto state = std::make_unique<ManagedState>(terminal);

  // The windows and what their views get: each part is given what it needs
  // here and outlives the parts given it. The views need COM in this thread's
  // apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com))
    fatal("Failed to build the application: COM: error " + std::to_string(static_cast<unsigned long>(com)));
  const AssetTable assets(embedded_assets());
  win::PageBridge bridge(grants, ui);
  win::ScriptDialogs script_dialogs(grants, ui, [&bridge](std::string_view label) { return bridge.origin(label); });
  win::BrowsingView browsing(ui);
  win::WebViewWindowHost windows({.operator_url = config.operator_url,
                                  .web_data_dir = paths.web_data_dir,
                                  .create_environment = runtime.loader.create_environment(),
                                  .assets = &assets,
                                  .offline_page = assets.serve("/offline.html").value_or(Asset{}).bytes},
                                 browsing, {&bridge, &script_dialogs}, ui);
  host = &windows;
  Services services{config, paths, bridge, ui, processes, &windows, &app, &dialogs, &installation};
  TaskPool pool;
  Dispatcher dispatcher(registry, grants, services, *state, pool);
  bridge.serve(dispatcher);

  // Closing the browser control window also closes the browsing view; closing
  // the terminal window ends its shell and everything started in it, and so
  // does the end of the terminal page's process.
  windows.close_routing().add_hook(std::string(kBrowserLabel),
                                   [&windows] { windows.request_close(kBrowserViewLabel); });
  windows.close_routing().add_hook(std::string(kTerminalLabel), [&state] { close_session(state->term); });
  windows.add_crash_hook(std::string(kTerminalLabel), [&state] { close_session(state->term); });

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
  instance->listen([&windows](const Json&) { bring_forward_main(windows); });

  // When the loop runs: the engine's environment and the main window, then
  // the setup step. The tray and the shortcuts live until the process ends.
  win::Tray tray;
  win::Shortcuts shortcuts(paths.config_dir / "shortcuts.json",
                           [&tray](std::string_view title, std::string_view body) { tray.notify(title, body); });
  ui.post([&] {
    if (auto started = windows.start(); !started) {
      fatal("Failed to build the application: the web view's environment: " + started.error());
    }
    windows.create_operator_app();
    if (auto set_up = setup(windows, app, tray, shortcuts); !set_up) {
      fatal("Failed to setup app: error encountered during setup hook: " + set_up.error());
    }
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
