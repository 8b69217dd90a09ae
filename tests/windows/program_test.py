#!/usr/bin/env python3
"""orvaneos.exe itself under Wine, in the Windows build's Wine prefix and on
an Xvfb display of its own, where no WebView2 runtime can be had: the
program must tell the user what is missing, in one message box titled with
the product's name, write the same text to its log, end with a failure
status, and make no tray icon or window of its own before that.

Rows, each a copy of the program in a folder of its own on C:
- no WebView2Loader.dll beside it: the loader is missing, reinstall;
- the loader beside it (when --loader names the SDK's DLL; skipped, and
  said so, without): no runtime, where to get the Evergreen runtime.

The log (%LOCALAPPDATA%\\<app id>\\logs\\OrvaneOS.log of the prefix's user)
is put back as it was afterwards.

    program_test.py --build DIR --artifacts DIR --app-id ID --program EXE [--loader DLL]

Exits 77 (skipped) where Wine cannot run.
"""

import argparse
import pathlib
import re
import shutil
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from wine_support import Display, Wine, check, main, run_steps  # noqa: E402

PRODUCT = "OrvaneOS"
DESKTOP = "orvaneos-program-test"
RUNTIME_URL = "https://developer.microsoft.com/microsoft-edge/webview2/"


class Run:
    def __init__(self, args):
        self.args = args
        self.artifacts = pathlib.Path(args.artifacts)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.display = None
        self.wine = None
        self.work = None
        self.log = None
        self.log_before = None
        self.processes = []

    def setup(self):
        self.display = Display()
        self.wine = Wine(self.args.build, self.artifacts, self.display.name, DESKTOP)
        env = self.wine.variables()
        self.work_win = "C:\\orvaneos-program-test"
        self.work = self.wine.unix(self.work_win)
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.log = self.wine.unix(f"{env['LOCALAPPDATA']}\\{self.args.app_id}\\logs\\{PRODUCT}.log")
        self.log_before = self.log.read_bytes() if self.log.exists() else None

    def cleanup(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)
        if self.log:
            if self.log_before is None:
                self.log.unlink(missing_ok=True)
            else:
                self.log.write_bytes(self.log_before)
        if self.display:
            self.display.stop()

    def refused_start(self, row, beside, expected):
        """The program started from a folder holding `beside`: one message box
        titled with the product's name, dismissed with Return; then a failure
        status, and the message (matched by `expected`) in the log, with
        nothing there of a tray, a shortcut or the event loop."""
        folder_win = f"{self.work_win}\\{row}"
        folder = self.wine.unix(folder_win)
        folder.mkdir()
        shutil.copy(self.args.program, folder / "orvaneos.exe")
        for name, source in beside.items():
            shutil.copy(source, folder / name)
        self.log.unlink(missing_ok=True)

        program = self.wine.start_on_desktop(row, self.work_win, f"{folder_win}\\orvaneos.exe")
        self.processes.append(program)
        title = f"^{re.escape(PRODUCT)}$"

        boxes = self.wine.message_boxes(self.display, program, title, row)
        check(len(boxes) == 1, f"{row}: {len(boxes)} windows titled {PRODUCT}")
        self.display.screenshot(self.artifacts / f"{row}.png")
        # Waiting for the user: the program has not gone on without an answer.
        check(self.wine.desktop_status(program) is None, f"{row}: the program did not wait for the message box")
        status = self.wine.dismiss(self.display, program, boxes[0], title)
        check(status == 1, f"{row}: exit status {status}, not 1")

        check(self.log.exists(), f"{row}: no log {self.log}")
        text = self.log.read_text("utf-8", "replace")
        shutil.copy(self.log, self.artifacts / f"{row}.log.txt")
        errors = [line for line in text.splitlines() if " ERROR " in line]
        check(len(errors) == 1 and re.search(expected, errors[0]),
              f"{row}: the log's errors are {errors}, not one matching {expected!r}")
        for word in ("tray", "shortcut", "hot key", "event loop"):
            check(word not in text.lower(), f"{row}: the log speaks of a {word}:\n{text}")

    def no_loader(self):
        folder_win = f"{self.work_win}\\no-loader"
        expected = (rf"{PRODUCT} cannot start: its file {re.escape(folder_win)}\\WebView2Loader\.dll is missing\. "
                    rf"Reinstall {PRODUCT} to restore it\.$")
        self.refused_start("no-loader", {}, expected)

    def no_runtime(self):
        # Wine has no WebView2 runtime: the loader finds none, or fails
        # looking; either way the user is sent to the Evergreen runtime.
        expected = (rf"{PRODUCT} (needs the Microsoft Edge WebView2 Runtime, which is not installed|cannot start: "
                    rf"looking for the Microsoft Edge WebView2 Runtime failed \(0x[0-9A-F]{{8}}[^)]*\))\. Install the "
                    rf"Evergreen WebView2 Runtime from {re.escape(RUNTIME_URL)} and start {PRODUCT} again\.$")
        self.refused_start("no-runtime", {"WebView2Loader.dll": self.args.loader}, expected)

    def main(self):
        run_steps(self, [
            ("no loader beside the program", self.no_loader),
            ("the loader beside the program, no runtime", self.no_runtime) if self.args.loader else
            ("the loader beside the program, no runtime (ORVANE_WEBVIEW2_LOADER_DLL not set)", None),
        ])

def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--app-id", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--loader", default="")
    return parser.parse_args()


if __name__ == "__main__":
    arguments = parse_args()
    main("program", lambda: Run(arguments).main())
