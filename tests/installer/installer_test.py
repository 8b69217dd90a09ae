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
import os
import pathlib
import platform
import re
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
WINE_ENV = ROOT / "tools" / "windows" / "wine-env.sh"
UNINSTALL_KEYS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
PRODUCT = "OrvaneOS"
# No process has this id: the wait for it ends at once.
NO_SUCH_PID = "4194300"
DESKTOP = "orvaneos-installer-test"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, predicate, seconds):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"{what}: not within {seconds} s")
        time.sleep(0.1)


class Wine:
    """Wine in the build's prefix: programs started with the variables of
    tools/windows/wine-env.sh, each run's output in a log of its own and its
    duration kept for the summary."""

    def __init__(self, build, artifacts, display):
        self.artifacts = artifacts
        names = ("WINEPREFIX", "WINEARCH", "WINEDEBUG", "WINEDLLOVERRIDES")
        shown = subprocess.run(
            ["bash", "-c", '. "$1" "$2" && printf "%s\\0" ' + " ".join(f'"${n}"' for n in names), "bash", WINE_ENV,
             build],
            check=True,
            capture_output=True,
            text=True,
        ).stdout.split("\0")
        self.env = dict(os.environ, **dict(zip(names, shown)))
        # Shortcuts in the Start menu would otherwise become menu entries of
        # the machine running the test.
        self.env["WINEDLLOVERRIDES"] += ";winemenubuilder.exe=d"
        self.env["DISPLAY"] = display
        self.prefix = pathlib.Path(self.env["WINEPREFIX"])
        self.drive_c = (self.prefix / "dosdevices" / "c:").resolve()
        self.times = []
        # The prefix made once and a wineserver running, as for the unit tests.
        subprocess.run([WINE_ENV, "run", build, "cmd", "/c", "exit"], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)

    def start(self, label, *args, env=None):
        log = open(self.artifacts / f"{label}.log", "wb")
        process = subprocess.Popen(["wine", *args], env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT)
        log.close()
        process.label = label
        process.started = time.monotonic()
        return process

    def finish(self, process, seconds=120):
        try:
            status = process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise Failure(f"{process.label}: still running after {seconds} s (log: {process.label}.log)")
        self.times.append((process.label, time.monotonic() - process.started))
        return status

    def run(self, label, *args, env=None):
        return self.finish(self.start(label, *args, env=env))

    def start_on_desktop(self, label, work, program, *args, env=None):
        """program on the test's Wine desktop, through a batch file in work
        (a Windows folder) that waits for it and writes its exit status: the
        Wine process is the desktop's, which ends about a second after its
        last program (the clean-up waits for it)."""
        status = f"{work}\\{label}.status"
        # The redirection first: "echo 2>file" would redirect stream 2.
        lines = [f'@start "" /wait "{program}" {" ".join(args)}', f"@>{status}.part echo %errorlevel%",
                 f"@move /y {status}.part {status} >nul"]
        self.unix(f"{work}\\{label}.cmd").write_text("\r\n".join(lines) + "\r\n")
        process = self.start(label, "explorer", f"/desktop={DESKTOP}", "cmd", "/c", f"{work}\\{label}.cmd", env=env)
        process.status_file = self.unix(status)
        return process

    @staticmethod
    def desktop_status(process):
        """The exit status of a program started on the test's desktop; None
        while it runs."""
        if not process.status_file.exists():
            return None
        found = re.match(r"^\s*(-?\d+)\s*$", process.status_file.read_text())
        check(found, f"{process.label}: the status file holds {process.status_file.read_text()!r}")
        return int(found.group(1))

    def finish_on_desktop(self, process, seconds):
        def ended():
            status = self.desktop_status(process)
            return None if status is None else (status,)

        status = wait_for(f"{process.label}: its end", ended, seconds)[0]
        self.times.append((process.label, time.monotonic() - process.started))
        return status

    @staticmethod
    def path_of(unix_path):
        """The Windows path of a file of the build machine (drive Z: is /)."""
        return "Z:" + str(pathlib.Path(unix_path).resolve()).replace("/", "\\")

    def unix(self, windows_path):
        check(re.match(r"^[Cc]:\\", windows_path), f"not a path on C: {windows_path}")
        return self.drive_c.joinpath(*windows_path[3:].split("\\"))

    def variables(self):
        self.run("environment", "cmd", "/c", "set")
        text = (self.artifacts / "environment.log").read_bytes().decode("utf-8", "replace")
        return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)

    def registry(self, key):
        """The values of a key, by name ("REG_DWORD" ones as numbers); None when
        the key does not exist."""
        label = "reg-query"
        if self.run(label, "reg", "query", key) != 0:
            return None
        values = {}
        for line in (self.artifacts / f"{label}.log").read_text("utf-8", "replace").splitlines():
            found = re.match(r"^ {4}(\S+) {4}(REG_\w+) {4}(.*)$", line)
            if found:
                name, kind, value = found.groups()
                values[name] = int(value, 16) if kind == "REG_DWORD" else value
        return values


class Display:
    """An X display of the test's own, so that nothing appears on the screen
    of whoever runs the test."""

    def __init__(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        check(number, "Xvfb did not start")
        self.name = f":{number}"

    def xdotool(self, *args):
        done = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.name), capture_output=True,
                              text=True)
        return done.stdout.split() if done.returncode == 0 else []

    def windows_titled(self, pattern):
        return self.xdotool("search", "--name", pattern)

    def press_return(self, window):
        """Return pressed in a window: with no window manager the key goes to
        the window under the pointer, here Wine's desktop, which hands it to
        its active window."""
        self.xdotool("mousemove", "--window", window, "10", "10", "key", "Return")

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.name, "-window", "root", str(path)], check=False)

    def stop(self):
        self.xvfb.terminate()
        self.xvfb.wait()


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
        self.wine = Wine(self.args.build, self.artifacts, self.display.name)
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

        def message():
            status = self.wine.desktop_status(installer)
            check(status is None, f"{step}: the installer ended (status {status}) with no message")
            return self.display.windows_titled(title)

        box = wait_for(f"{step}: the message box", message, 60)[0]
        self.display.screenshot(self.artifacts / "passive-update-refused.png")
        # Under load the box may take the key only once it is drawn and
        # active: pressed again while the box is still there.
        status = None
        for _ in range(10):
            self.display.press_return(box)
            try:
                status = self.wine.finish_on_desktop(installer, 3)
                break
            except Failure:
                if not self.display.windows_titled(title):
                    status = self.wine.finish_on_desktop(installer, 30)
                    break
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
        try:
            self.setup()
            for name, step in [
                ("silent install", self.silent_install),
                ("running program", self.start_running_program),
                ("refused updates", self.refusals),
                ("refused passive update", self.passive_refusal),
                ("passive update", self.passive_update),
                ("silent uninstall", self.silent_uninstall),
            ]:
                step()
                print(f"ok: {name}", flush=True)
        except Failure:
            if self.display:
                self.display.screenshot(self.artifacts / "failure.png")
            raise
        finally:
            self.cleanup()
            if self.wine:
                print("Wine runs (seconds):", ", ".join(f"{label} {s:.2f}" for label, s in self.wine.times))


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
    if platform.machine() != "x86_64" or not shutil.which("wine"):
        print("SKIPPED: the installer tests need Wine on an x86-64 machine")
        sys.exit(77)
    try:
        Run(arguments).main()
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
    print("installer test: passed")
