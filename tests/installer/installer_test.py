#!/usr/bin/env python3
"""The Windows installer under Wine, in the Windows build's Wine prefix
(tools/windows/wine-env.sh) and on an Xvfb display of its own.

The installer's windows show on a Wine desktop of the test's own, which Wine
opens on that display: the prefix's default desktop may have been opened by a
program with no display (the wineserver's start, a unit test), and then no
window can be made on it.

In order: a silent install of the current version; the updates and the
uninstall that are refused, silent and passive (nothing may change; in passive
mode the reason is shown); a passive update to the next version that waits for
the running program, replaces it and starts the new one; a silent uninstall
through the registered quiet uninstall command. Each step is checked
by the files, the registry and the stand-in's marker (tests/fixtures/windows),
never by the exit status alone. With --webview2-loader the installers hold
that WebView2Loader.dll: it must be installed beside the program, and go with
it; without, none may be installed. The user's configuration and logs, placed
before the first step, must come through every step byte for byte.

    installer_test.py --build DIR --artifacts DIR --app-id ID
                      --current SETUP PROGRAM VERSION --next SETUP PROGRAM VERSION
                      [--webview2-loader DLL]

Exits 77 (skipped) where Wine cannot run.
"""

import argparse
import hashlib
import pathlib
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "windows"))
from wine_support import Display, Wine, check, main, run_steps, wait_for  # noqa: E402

UNINSTALL_KEYS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
PRODUCT = "OrvaneOS"
# No process has this id: the wait for it ends at once.
NO_SUCH_PID = "4194300"
DESKTOP = "orvaneos-installer-test"


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def snapshot(folders):
    """Every file under the folders, by path, with its contents' hash."""
    return {str(f): sha256(f) for folder in folders for f in sorted(folder.rglob("*")) if f.is_file()}


class Run:
    def __init__(self, args):
        self.args = args
        self.artifacts = pathlib.Path(args.artifacts)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.current_setup, self.current_program, self.current_version = args.current
        self.next_setup, self.next_program, self.next_version = args.next
        self.loader = pathlib.Path(args.webview2_loader) if args.webview2_loader else None
        self.placed = []
        self.made_folders = []
        self.processes = []
        self.display = None
        self.wine = None
        self.work = None

    def setup(self):
        self.display = Display()
        self.wine = Wine(self.args.build, self.artifacts, self.display.name, DESKTOP)
        env = self.wine.variables()
        self.install_dir_win = env["LOCALAPPDATA"] + "\\Programs\\" + PRODUCT
        self.install_dir = self.wine.unix(self.install_dir_win)
        self.shortcut = self.wine.unix(env["APPDATA"] + "\\Microsoft\\Windows\\Start Menu\\Programs\\OrvaneOS.lnk")
        self.key = f"{UNINSTALL_KEYS}\\{self.args.app_id}"
        self.work_win = "C:\\orvaneos-installer-test"
        self.work = self.wine.unix(self.work_win)
        self.marker_env = {"ORVANE_FIXTURE_MARKER": self.work_win + "\\marker.txt"}

        # What an earlier run that failed may have left.
        shutil.rmtree(self.install_dir, ignore_errors=True)
        self.shortcut.unlink(missing_ok=True)
        self.wine.run("reg-delete", "reg", "delete", self.key, "/f")
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)

        # The user's data: configuration and vault record (roaming), logs (local).
        self.config = self.wine.unix(env["APPDATA"] + "\\" + self.args.app_id)
        self.local = self.wine.unix(env["LOCALAPPDATA"] + "\\" + self.args.app_id)
        self.place(self.config / "vault.json", '{"path":"C:\\\\Users\\\\me\\\\Notes \u00e9t\u00e9"}'.encode())
        self.place(self.config / "orvaneos-mcp.json", b'{"mcpServers":{"orvaneos":{"type":"http"}}}\n')
        self.place(self.config / "pim-persona.txt", "You are Pim.\r\n\u2014\r\n".encode())
        self.place(self.local / "logs" / "OrvaneOS.log", b"[INFO] started\n" * 200)
        self.user_data = snapshot([self.config, self.local])

    def place(self, path, data):
        for folder in reversed(path.parents):
            if not folder.exists():
                folder.mkdir()
                self.made_folders.append(folder)
        path.write_bytes(data)
        self.placed.append(path)

    def cleanup(self):
        if self.work and self.work.exists():
            (self.work / "quit").touch()
        for process in self.processes:
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if self.work and (self.work / "marker.txt").exists():
            shutil.copy(self.work / "marker.txt", self.artifacts / "marker.txt")
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)
        for path in self.placed:
            path.unlink(missing_ok=True)
        for folder in reversed(self.made_folders):
            try:
                folder.rmdir()
            except OSError:
                pass
        if self.display:
            self.display.stop()

    # ---- checks ----

    def marker(self):
        path = self.work / "marker.txt"
        return path.read_text().splitlines() if path.exists() else []

    def user_data_untouched(self, step):
        now = snapshot([self.config, self.local])
        check(now == self.user_data, f"{step}: the user's configuration or logs changed: {self.user_data} -> {now}")

    def installed(self, step, program, version):
        exe = self.install_dir / "orvaneos.exe"
        check(exe.is_file() and sha256(exe) == sha256(pathlib.Path(program)),
              f"{step}: {exe} is not the {version} program")
        uninstaller = self.install_dir / "uninstall.exe"
        check(uninstaller.is_file(), f"{step}: no {uninstaller}")
        loader = self.install_dir / "WebView2Loader.dll"
        if self.loader:
            check(loader.is_file() and sha256(loader) == sha256(self.loader),
                  f"{step}: {loader} is not the WebView2 SDK's {self.loader}")
        else:
            check(not loader.exists(), f"{step}: {loader} installed, though the installer holds none")

        values = self.wine.registry(self.key)
        check(values is not None, f"{step}: no registry key {self.key}")
        exe_win = self.install_dir_win + "\\orvaneos.exe"
        uninstaller_win = self.install_dir_win + "\\uninstall.exe"
        expected = {
            "DisplayName": PRODUCT,
            "DisplayVersion": version,
            "Publisher": PRODUCT,
            "InstallLocation": self.install_dir_win,
            "UninstallString": f'"{uninstaller_win}"',
            "QuietUninstallString": f'"{uninstaller_win}" /S',
            "DisplayIcon": exe_win + ",0",
            "NoModify": 1,
            "NoRepair": 1,
        }
        for name, value in expected.items():
            check(values.get(name) == value, f"{step}: {self.key} {name} is {values.get(name)!r}, not {value!r}")
        size_kb = sum(f.stat().st_size for f in (exe, uninstaller, loader) if f.exists()) / 1024
        check(abs(values.get("EstimatedSize", -10) - size_kb) <= 1,
              f"{step}: EstimatedSize {values.get('EstimatedSize')} for {size_kb:.1f} KB of files")

        # The entry points at the program. (The application id it carries is
        # not seen here: Wine's shell link keeps no property store.)
        check(self.shortcut.is_file(), f"{step}: no Start-menu entry {self.shortcut}")
        check(exe_win.encode("utf-16-le") in self.shortcut.read_bytes(),
              f"{step}: the Start-menu entry does not point at {exe_win}")
        self.user_data_untouched(step)
        return values

    # ---- steps ----

    def silent_install(self):
        step = "silent install"
        # A process id no process has: nothing to wait for.
        status = self.wine.run("install-silent", self.current_setup, "/S", f"/WAITPID={NO_SUCH_PID}")
        check(status == 0, f"{step}: exit status {status}")
        self.installed(step, self.current_program, self.current_version)
        check(self.marker() == [], f"{step}: started the program without /RESTART: {self.marker()}")

    def start_running_program(self):
        self.running = self.wine.start("running-program", self.install_dir_win + "\\orvaneos.exe", "--stay-until",
                                       self.work_win + "\\quit", env=self.marker_env)
        self.processes.append(self.running)
        line = wait_for("the running program's start", lambda: self.marker()[:1], 30)[0]
        found = re.match(rf"^started {re.escape(self.current_version)} (\d+)$", line)
        check(found, f"the running program wrote {line!r}")
        self.pid = found.group(1)

    def refusals(self):
        cases = [
            ("a process id that is no number", ["/WAITPID=abc"]),
            ("process id 0", ["/WAITPID=0"]),
            ("a time limit of 0", [f"/WAITPID={self.pid}", "/WAITSECS=0"]),
            ("the program still running after the time limit", [f"/WAITPID={self.pid}", "/WAITSECS=1"]),
        ]
        for number, (case, switches) in enumerate(cases):
            step = f"refused update ({case})"
            status = self.wine.run(f"refused-{number}", self.next_setup, "/S", *switches, "/RESTART",
                                   env=self.marker_env)
            check(status == 2, f"{step}: exit status {status}, not 2")
            self.installed(step, self.current_program, self.current_version)
            check(self.running.poll() is None, f"{step}: the running program ended")
            check(len(self.marker()) == 1, f"{step}: a program was started: {self.marker()}")

        # The uninstaller run in place (_?=), so that its exit status is its
        # own: a running program is not removed, and nothing else is either.
        step = "refused uninstall (the program running)"
        status = self.wine.run("refused-uninstall", self.install_dir_win + "\\uninstall.exe", "/S",
                               f"_?={self.install_dir_win}")
        check(status == 2, f"{step}: exit status {status}, not 2")
        self.installed(step, self.current_program, self.current_version)

    def passive_refusal(self):
        """In passive mode the failure is shown in a message box (titled with
        the caption alone), and nothing changes."""
        step = "refused passive update (the program still running after the time limit)"
        installer = self.wine.start_on_desktop("refused-passive", self.work_win, self.wine.path_of(self.next_setup),
                                               "/PASSIVE", f"/WAITPID={self.pid}", "/WAITSECS=1", "/RESTART",
                                               env=self.marker_env)
        self.processes.append(installer)
        title = f"^{re.escape(PRODUCT)} {re.escape(self.next_version)} Setup$"

        box = self.wine.message_boxes(self.display, installer, title, step)[0]
        self.display.screenshot(self.artifacts / "passive-update-refused.png")
        status = self.wine.dismiss(self.display, installer, box, title)
        check(status == 2, f"{step}: exit status {status}, not 2")
        self.installed(step, self.current_program, self.current_version)
        check(self.running.poll() is None and len(self.marker()) == 1, f"{step}: {self.marker()}")

    def passive_update(self):
        step = "passive update"
        installer = self.wine.start_on_desktop("update-passive", self.work_win, self.wine.path_of(self.next_setup),
                                               "/PASSIVE", f"/WAITPID={self.pid}", "/RESTART", env=self.marker_env)
        self.processes.append(installer)
        # The window's title is the caption and the page's own (a space).
        title = f"^{re.escape(PRODUCT)} {re.escape(self.next_version)} Setup"

        def window():
            status = self.wine.desktop_status(installer)
            check(status is None, f"{step}: the installer ended (status {status}) with no window")
            return self.display.windows_titled(title)

        wait_for(f"{step}: the window {title!r}", window, 60)
        # Waiting: the program runs, so nothing has been replaced.
        self.display.screenshot(self.artifacts / "passive-update-waiting.png")
        check(self.wine.desktop_status(installer) is None, f"{step}: the installer did not wait for process {self.pid}")
        self.installed(f"{step} (waiting)", self.current_program, self.current_version)

        (self.work / "quit").touch()
        status = self.wine.finish_on_desktop(installer, 30)
        check(status == 0, f"{step}: exit status {status}")
        check(self.running.wait(30) == 0, f"{step}: the old program's exit status")
        self.wine.times.append(("running-program", time.monotonic() - self.running.started))
        self.installed(step, self.next_program, self.next_version)

        lines = wait_for(f"{step}: the new version's start", lambda: len(self.marker()) >= 3 and self.marker(), 30)
        check(lines[:2] == [f"started {self.current_version} {self.pid}", f"exiting {self.current_version} {self.pid}"]
              and re.match(rf"^started {re.escape(self.next_version)} \d+$", lines[2]) and len(lines) == 3,
              f"{step}: the programs' starts and ends, in order: {lines}")
        check(not self.display.windows_titled(title), f"{step}: the installer's window is still there")

    def silent_uninstall(self):
        step = "silent uninstall"
        values = self.wine.registry(self.key)
        check(values is not None, f"{step}: no registry key {self.key}")
        found = re.match(r'^"([^"]+)" (.*)$', values["QuietUninstallString"])
        check(found, f"{step}: QuietUninstallString {values['QuietUninstallString']!r}")
        status = self.wine.run("uninstall-silent", found.group(1), *found.group(2).split())
        check(status == 0, f"{step}: exit status {status}")
        # The uninstaller runs on from a copy of itself, after the first
        # process has ended.
        for name in ("orvaneos.exe", "WebView2Loader.dll", "uninstall.exe"):
            wait_for(f"{step}: {name} removed", lambda: not (self.install_dir / name).exists(), 60)
        wait_for(f"{step}: {self.install_dir} gone", lambda: not self.install_dir.exists(), 60)
        check(self.wine.registry(self.key) is None, f"{step}: the registry key {self.key} is still there")
        check(not self.shortcut.exists(), f"{step}: the Start-menu entry is still there")
        self.user_data_untouched(step)

    def main(self):
        run_steps(self, [
            ("silent install", self.silent_install),
            ("running program", self.start_running_program),
            ("refused updates", self.refusals),
            ("refused passive update", self.passive_refusal),
            ("passive update", self.passive_update),
            ("silent uninstall", self.silent_uninstall),
        ])

def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--app-id", required=True)
    parser.add_argument("--current", nargs=3, required=True, metavar=("SETUP", "PROGRAM", "VERSION"))
    parser.add_argument("--next", nargs=3, required=True, metavar=("SETUP", "PROGRAM", "VERSION"))
    parser.add_argument("--webview2-loader", metavar="DLL")
    return parser.parse_args()


if __name__ == "__main__":
    arguments = parse_args()
    main("installer", lambda: Run(arguments).main())
