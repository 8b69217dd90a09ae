// The program's entry: puts the shell together in its start-up order and runs
// the GTK event loop until the tray's quit or an update restart.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/assets.h"
#include "app/dispatch.h"
#include "app/grants.h"
#include "app/instance_handover.h"
#include "app/managed_state.h"
#include "app/tray_menu.h"
#include "core/log.h"
#include "core/os_error.h"
#include "lib/app_config.h"
#include "lib/paths.h"
#include "lib/services.h"
#include "lib/window_table.h"
#include "orvane/build_config.h"
#include "platform/linux/automation/automation.h"
#include "platform/linux/desktop/activation_gtk.h"
#include "platform/linux/desktop/dialogs_gtk.h"
#include "platform/linux/desktop/shortcuts_desktop.h"
#include "platform/linux/desktop/single_instance.h"
#include "platform/linux/desktop/tray_chooser.h"
#include "platform/linux/gtk/gtk_ui.h"
#include "platform/linux/install/executable_linux.h"
#include "platform/linux/install/installation_linux.h"
#include "platform/linux/session/user_notice.h"
#include "platform/linux/web/app_links_gtk.h"
#include "platform/linux/web/browsing_view_gtk.h"
#include "platform/linux/web/downloads_gtk.h"
#include "platform/linux/web/page_bridge_gtk.h"
#include "platform/linux/web/page_recovery_gtk.h"
#include "platform/linux/web/page_schemes_gtk.h"
#include "platform/linux/web/rendering_defaults.h"
#include "platform/linux/web/script_dialogs_gtk.h"
#include "platform/linux/web/web_profiles_gtk.h"
#include "platform/linux/web/window_host_gtk.h"
#include "platform/posix/process_posix.h"
#include "platform/posix/pty_posix.h"
#include "update/updater.h"

namespace orv::resources {
std::string_view icon_png();
}

namespace {

[[noreturn]] void fatal(const std::string& message) {
  using namespace orv;
  log::error("startup", message);
  std::cerr << "OrvaneOS: " << message << std::endl;
  log::close_file();
  // Also called from inside the event loop: no exit handlers with web views
  // and worker threads still alive.
  std::_Exit(1);
}

// Menu items, menu and tray icon, then the four shortcuts in their order.
// A missing tray host only costs the icon; a shortcut the desktop does not
// give us is told to the user and left out.
orv::Status setup(orv::gtk::GtkWindowHost& windows, orv::AppControl& app, orv::gtk::Tray& tray,
                  orv::gtk::DesktopShortcuts& shortcuts) {
  using namespace orv;
  TraySettings settings = shell_tray_settings(windows, app);
  settings.icon_name = std::string(build::kAppId);  // the installed icon's name
  settings.icon_png = std::string(resources::icon_png());
  if (auto created = tray.create(std::move(settings)); !created) return created;

  shortcuts.install(windows);
  return ok_status();
}

int run(int argc, char** argv) {
  using namespace orv;
  const AppConfig config = AppConfig::from_build();
  Paths paths = Paths::for_user(config.app_id);

  // Facilities, in order, except that the single-instance guard comes before
  // the log file: a second start never writes to the running instance's file
  // or cuts it short. Until the file opens, records go to standard output.
  //
  // A second start hands its command line to the running instance and ends
  // here, before it opens the display or any window.
  gtk::SingleInstance instance(config.app_id);
  if (auto role = instance.claim(std::vector<std::string>(argv + 1, argv + argc),
                                 handover_answer_wait(gtk::SingleInstance::kAnswerWait));
      !role) {
    fatal("Failed to build the application: single-instance guard: " + role.error());
  } else if (*role == gtk::SingleInstance::Role::HandedOver) {
    return 0;
  } else if (*role == gtk::SingleInstance::Role::NotAnswering) {
    // It keeps the session's configuration: never a second instance beside it.
    const std::string text = config.product_name + " is running but not answering.";
    log::error("startup", text);
    g_set_prgname(config.app_id.c_str());
    if (gtk_init_check(&argc, &argv)) {
      gtk::show_message_box(config.product_name, text,
                            "Wait a moment and start it again, or end the running " + config.product_name + " first.");
    }
    return 1;
  }

  const auto opened = log::open_file(paths.log_dir, config.product_name + ".log");
  log::info("startup", config.product_name, " ", config.version, " starting");
  if (!opened) log::warn("startup", opened.error());

  const auto running = posix::running_executable();
  const std::filesystem::path executable = running ? running.value() : std::filesystem::path("/proc/self/exe");
  if (running) {
    paths.executable = *running;
  } else {
    log::warn("startup", running.error());
  }
  // A copy the Debian package installed updates through its package.
  posix::DebianInstallation installation({.executable = paths.executable});

  // The windows' class (X11) and application id (Wayland) are the desktop
  // entry's name, so docks group the windows under its icon.
  g_set_prgname(config.app_id.c_str());
  gdk_set_program_class(config.app_id.c_str());
  // The engine reads its variables when the first view is made.
  gtk::apply_rendering_defaults();
  if (!gtk_init_check(&argc, &argv)) fatal("Failed to build the application: cannot open the display");
  log::info("startup", "display ", gdk_display_get_name(gdk_display_get_default()), " (",
            G_OBJECT_TYPE_NAME(gdk_display_get_default()), ")");

  gtk::GtkUi ui;
  gtk::GtkAppControl app;
  gtk::GtkDialogs dialogs(ui);

  // Every child process and the terminal's shells are started through these;
  // they outlive everything handed them.
  posix::PosixProcessLauncher processes;
  posix::PosixTerminal terminal;

  // Command table, grants, managed state (created once, before any window).
  const CommandRegistry registry = build_registry();
  const Grants grants(config.operator_origin);
  auto state = std::make_unique<ManagedState>(terminal);
  const AssetTable assets(embedded_assets());

  // The windows and what their views get: each part is given what it needs
  // here and outlives the parts given it. No view exists before the loop runs,
  // so the schemes are registered before any page loads.
  gtk::WebProfiles profiles(paths.web_data_dir.string());
  gtk::PageBridge bridge(grants, ui);
  gtk::ScriptDialogs script_dialogs(grants);
  gtk::BrowsingView browsing(profiles, ui);
  gtk::AppLinks app_links(ui);
  gtk::Downloads downloads(profiles, ui);
  gtk::PageRecovery recovery(
      {.operator_url = config.operator_url, .offline_page = assets.serve("/offline.html").value_or(Asset{}).bytes}, ui);
  gtk::GtkWindowHost windows({config.operator_url, std::string(resources::icon_png())}, profiles, browsing,
                             {&bridge, &script_dialogs, &app_links, &recovery}, ui);
  Services services{config, paths, bridge, ui, processes, &windows, &app, &dialogs, &installation};
  TaskPool pool;
  Dispatcher dispatcher(registry, grants, services, *state, pool);
  gtk::PageSchemes schemes(profiles, dispatcher, assets);

  // Closing the browser control window also closes the browsing view; closing
  // the terminal window ends its shell and everything started in it. CLI runs
  // a page started go on to their own end when its window closes (each has its
  // time limit): a vault chat's edits still land.
  windows.close_routing().add_hook(std::string(kBrowserLabel),
                                   [&windows] { windows.request_close(kBrowserViewLabel); });
  windows.close_routing().add_hook(std::string(kTerminalLabel), [&state] { close_session(state->term); });
  // A terminal page whose web process died leaves its shell to nobody.
  recovery.add_crash_hook(std::string(kTerminalLabel), [&state] { close_session(state->term); });
  // A polite end (session logout, kill) is a quit like the tray's.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer control) -> gboolean {
          static_cast<gtk::GtkAppControl*>(control)->quit(0);
          return G_SOURCE_CONTINUE;
        },
        &app);
  }

  std::unique_ptr<gtk::Automation> automation;
  if (build::kTestHooks) {
    if (const char* socket = std::getenv("ORVANE_AUTOMATION_SOCKET"); socket && *socket) {
      automation = std::make_unique<gtk::Automation>(windows, socket);
      automation->watch_recovery(recovery);
    }
  }

  // The running instance ignores the arguments and folder a second start
  // sends and brings the main window forward, with the activation token the
  // second start was launched with so the desktop lets it take the focus.
  instance.listen([&windows](const Json& message) {
    gtk::bring_forward_main_with_token(windows, gtk::SingleInstance::activation_token(message));
  });

  // When the loop is ready: the main window, then the setup step. The tray and
  // the shortcuts live until the process ends.
  gtk::Tray tray;
  gtk::DesktopShortcuts shortcuts(paths.config_dir / "shortcuts.json");
  ui.post([&] {
    windows.create_operator_app();
    if (auto set_up = setup(windows, app, tray, shortcuts); !set_up) {
      fatal("Failed to setup app: error encountered during setup hook: " + set_up.error());
    }
  });

  gtk_main();
  dispatcher.flush_log();
  log::info("shutdown", "event loop ended");
  // Nothing started here outlives the program: the terminal's shell and its
  // tree, and every CLI run still going, whatever waits for it.
  close_session(state->term);
  processes.end_all();

  if (app.restart_requested()) {
    log::info("shutdown", "restarting");
    log::close_file();
    // The update renamed a new file over ours: start that file, not the
    // deleted one /proc/self/exe still names.
    const std::string exe = executable.string();
    char* const args[] = {argv[0], nullptr};
    ::execv(exe.c_str(), args);
    fatal("restart failed: " + os_error_text());
  }
  log::close_file();
  // Async commands may still be running: their calls are never answered, and
  // nothing waits for them.
  std::_Exit(app.exit_status());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    fatal(std::string("Failed to run the application: ") + e.what());
  }
}
