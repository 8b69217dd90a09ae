"""Windows programs under Wine for the tests that start them as a user
would (the installer, the program itself): the build's Wine prefix
(tools/windows/wine-env.sh), an Xvfb display of the test's own, and the
windows found and driven with xdotool."""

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

    def __init__(self, build, artifacts, display, desktop):
        self.artifacts = artifacts
        self.desktop = desktop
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
        """program on the test's Wine desktop (named when made), through a batch file in work
        (a Windows folder) that waits for it and writes its exit status: the
        Wine process is the desktop's, which ends about a second after its
        last program (the clean-up waits for it)."""
        status = f"{work}\\{label}.status"
        # The redirection first: "echo 2>file" would redirect stream 2.
        lines = [f'@start "" /wait "{program}" {" ".join(args)}', f"@>{status}.part echo %errorlevel%",
                 f"@move /y {status}.part {status} >nul"]
        self.unix(f"{work}\\{label}.cmd").write_text("\r\n".join(lines) + "\r\n")
        process = self.start(label, "explorer", f"/desktop={self.desktop}", "cmd", "/c", f"{work}\\{label}.cmd", env=env)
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

    def message_boxes(self, display, process, title, what, seconds=60):
        """The windows whose title matches `title` once there are any, while
        `process`, started on the desktop, still runs."""

        def boxes():
            status = self.desktop_status(process)
            check(status is None, f"{what}: {process.label} ended (status {status}) with no message box")
            return display.windows_titled(title)

        return wait_for(f"{what}: the message box titled {title}", boxes, seconds)

    def dismiss(self, display, process, box, title):
        """Return pressed in the message box `box` (titled to match `title`);
        `process`'s exit status once it ended."""
        # Under load the box may take the key only once it is drawn and
        # active: pressed again while the box is still there.
        for _ in range(10):
            display.press_return(box)
            try:
                return self.finish_on_desktop(process, 3)
            except Failure:
                if not display.windows_titled(title):
                    return self.finish_on_desktop(process, 30)
        return None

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


def run_steps(run, steps):
    """run.setup(), then each (name, step) in turn with "ok: name" after it (a
    step of None is said to be skipped, its name saying why); a screenshot of
    the display on a failure; run.cleanup() and the Wine runs' durations at
    the end, whatever happened."""
    try:
        run.setup()
        for name, step in steps:
            if step is None:
                print(f"SKIPPED: {name}", flush=True)
                continue
            step()
            print(f"ok: {name}", flush=True)
    except Failure:
        if run.display:
            run.display.screenshot(run.artifacts / "failure.png")
        raise
    finally:
        run.cleanup()
        if run.wine:
            print("Wine runs (seconds):", ", ".join(f"{label} {s:.2f}" for label, s in run.wine.times))


def main(what, start):
    """A test's entry: skipped (77) where Wine cannot run, else start() with
    a Failure reported as FAILED and status 1."""
    if platform.machine() != "x86_64" or not shutil.which("wine"):
        print(f"SKIPPED: the {what} tests need Wine on an x86-64 machine")
        sys.exit(77)
    try:
        start()
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
    print(f"{what} test: passed")
