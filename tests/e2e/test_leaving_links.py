"""Addresses and files that leave the program, for real in WebKit and with a
desktop made observable the way a desktop is set up: a handler registered for
the schemes and file types in the test's XDG_DATA_HOME and mimeapps.list (it
writes each address it is given to a file), the download folder named in
user-dirs.dirs, and a notification server and the desktop portal on the
display's private session bus."""
import http.server
import json
import os
import shutil
import socket
import socketserver
import struct
import tempfile
import threading
import time
import unittest

from orvane import App, DevOperator, Display, DisplayTestCase, OPERATOR, wait_until
from session_services import SessionServices, read_lines

LINKS = OPERATOR + "/t/links.html"
# sms: has no handler here: the desktop offers one only through its portal.
HANDLED_TYPES = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                 "x-scheme-handler/tel", "x-scheme-handler/orvane-test-app",
                 "text/plain", "text/csv", "application/octet-stream"]
CSV = "id,total\n1,42\n"


class Desktop:
    """A home as a desktop session leaves it."""

    def __init__(self, download_folder_usable=True):
        self.download_folder_usable = download_folder_usable
        self.home = tempfile.mkdtemp(prefix="orvane-home-")
        self.work = tempfile.mkdtemp(prefix="orvane-desktop-")
        self.handled = os.path.join(self.work, "handled.txt")
        self.downloads = os.path.join(self.home, "Fetched")
        try:
            self._write_handler()
        except Exception:
            self.close()
            raise

    def _write_handler(self):
        script = os.path.join(self.work, "handler.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> %s\n' % self.handled)
        os.chmod(script, 0o755)
        apps = os.path.join(self.home, ".local", "share", "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "orvane-test-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test handler\nNoDisplay=true\n"
                    f"Exec={script} %u\nMimeType={';'.join(HANDLED_TYPES)};\n")
        config = os.path.join(self.home, ".config")
        os.makedirs(config)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"{t}=orvane-test-handler.desktop\n" for t in HANDLED_TYPES))
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
        if self.download_folder_usable:
            os.makedirs(self.downloads)
        else:
            with open(self.downloads, "w") as f:
                f.write("a file where the folder should be\n")

    def handled_addresses(self):
        return read_lines(self.handled)

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)


class _FileHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (http.server's naming)
        path, _, query = self.path.partition("?")
        if path == "/files/invoices.csv":
            body = (CSV + query + "\n").encode()
            time.sleep(0.5)  # long enough for downloads started together to overlap
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream" if query == "bin" else "text/csv")
            self.send_header("Content-Disposition", 'attachment; filename="invoices.csv"')
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif path == "/files/hostile":
            body = b"export PATH=/tmp/evil:$PATH\n"
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="../.profile"')
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif path == "/files/broken.csv":
            # Promises far more than it sends, then drops the connection.
            self.send_response(200)
            self.send_header("Content-Type", "text/csv")
            self.send_header("Content-Disposition", 'attachment; filename="broken.csv"')
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"x" * 20000)
            self.wfile.flush()
            time.sleep(1.0)
            # Reset, not a polite end.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
        elif path == "/page":
            body = b"<!doctype html><title>Loopback page</title><p>here"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            self.send_error(404)

    def log_message(self, fmt, *args):
        pass


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class FileServer:
    """Files to download on a loopback port of its own."""

    def __init__(self):
        self.httpd = _Server(("127.0.0.1", 0), _FileHandler)
        self.origin = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class DesktopTestCase(DisplayTestCase):
    """The program in the desktop above, with the session's services on the
    display's bus, the dev operator app and the file server, per test class."""

    download_folder_usable = True

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(cls.download_folder_usable)
        try:
            cls.files = FileServer()
            cls.display = Display()
            cls.services = SessionServices(cls.display.bus)
            cls.operator = DevOperator()
            cls.app = App(cls.display, home=cls.desktop.home)
            cls.app.wait_loaded("main", OPERATOR)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for part in ("app", "operator", "services", "display", "files", "desktop"):
            if getattr(cls, part, None):
                getattr(cls, part).close()


class LeavingLinksTest(DesktopTestCase):
    def setUp(self):
        # A fresh document each time: the one shown may be this page already.
        self.app.try_eval("main", "window.__stale = true; return null")
        self.app.load("main", LINKS)
        self.marker = wait_until(lambda: self.app.try_eval("main", "return !window.__stale && window.__marker"),
                                 what="the links page afresh")

    def assert_main_stayed(self):
        self.assertEqual(self.app.eval("main", "return [location.href, window.__marker]"), [LINKS, self.marker])
        self.assertEqual(sorted(self.app.windows()), sorted(self.windows_before))

    def handled_after(self, count, what):
        """The handler's addresses once it has been given `count` in all."""
        return wait_until(lambda: len(self.desktop.handled_addresses()) >= count and self.desktop.handled_addresses(),
                          what=what)

    def test_01_new_windows_open_in_the_browser(self):
        self.windows_before = self.app.windows()
        before = len(self.desktop.handled_addresses())
        self.app.eval("main", "document.getElementById('blank').click(); return null")
        self.assertEqual(self.handled_after(before + 1, "the link with a target handed over")[before:],
                         ["https://example.org/report?id=42&tab=open"])
        # window.open returns null, as when the engine opens nothing.
        self.assertIs(self.app.eval("main", "return window.open('https://example.org/from-script?q=a%20b#part')"),
                      None)
        self.assertEqual(self.handled_after(before + 2, "window.open handed over")[before + 1:],
                         ["https://example.org/from-script?q=a%20b#part"])
        self.assert_main_stayed()
        self.assertIn("open in browser (new window): https://example.org/report?id=42&tab=open", self.app.output())

    def test_02_mail_and_phone_links_go_to_the_desktop_and_the_app_stays(self):
        self.windows_before = self.app.windows()
        before = len(self.desktop.handled_addresses())
        self.app.eval("main", "document.getElementById('mail').click(); return null")
        self.assertEqual(self.handled_after(before + 1, "mailto handed over")[before:],
                         ["mailto:ops@example.org?subject=Invoice%2042"])
        self.app.eval("main", "document.getElementById('tel').click(); return null")
        self.assertEqual(self.handled_after(before + 2, "tel handed over")[before + 1:], ["tel:+4930123456"])
        # From a script too, in place or in a new window.
        self.app.eval("main", "window.open('mailto:billing@example.org'); return null")
        self.assertEqual(self.handled_after(before + 3, "script link handed over")[before + 2:],
                         ["mailto:billing@example.org"])
        # No handler here for sms:, but the desktop portal has one.
        portal_before = len(self.services.portal_addresses())
        self.app.eval("main", "location.href = 'sms:+4930123456?body=hi'; return null")
        wait_until(lambda: self.services.portal_addresses()[portal_before:] == ["sms:+4930123456?body=hi"],
                   what="sms: handed to the portal")
        time.sleep(0.5)
        self.assertEqual(len(self.desktop.handled_addresses()), before + 3)
        self.assert_main_stayed()
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})

    def test_03_other_schemes_reach_nothing_and_are_logged(self):
        self.windows_before = self.app.windows()
        before = len(self.desktop.handled_addresses())
        refused = [
            ("click", "app", "orvane-test-app://run?cmd=xterm"),
            ("click", "app-blank", "orvane-test-app://run?cmd=xterm"),
            ("location", "orvane-test-app://run?cmd=xterm", "orvane-test-app://run?cmd=xterm"),
            ("open", "file:///etc/hostname", "file:///etc/hostname"),
            ("open", "javascript:alert(1)", "javascript:alert(1)"),
            ("open", "data:text/html,<b>x</b>", "data:text/html,<b>x</b>"),
            ("open", "orvaneos://localhost/brain.html", "orvaneos://localhost/brain.html"),
            ("open", "ipc://localhost/healthcheck", "ipc://localhost/healthcheck"),
            ("open", "smb://server/share", "smb://server/share"),
        ]
        for how, what, address in refused:
            with self.subTest(how=how, what=what):
                logged = f"main: refused {'navigation' if how == 'location' or what == 'app' else 'new window'}" \
                         f" to '{address}'"
                log_before = self.app.output().count(logged)
                if how == "click":
                    self.app.eval("main", "document.getElementById(%s).click(); return null" % json.dumps(what))
                elif how == "open":
                    self.assertIs(self.app.eval("main", "return window.open(%s)" % json.dumps(what)), None)
                else:
                    self.app.eval("main", "location.href = %s; return null" % json.dumps(what))
                wait_until(lambda: self.app.output().count(logged) > log_before, what=logged)
        # A link to a file is stopped by the engine itself, before any policy
        # of ours sees it: it reaches nothing either.
        self.app.eval("main", "document.getElementById('file-blank').click(); return null")
        # A desktop link after them all: when it has arrived, anything handed
        # over before it would have arrived too.
        self.app.eval("main", "document.getElementById('mail').click(); return null")
        self.assertEqual(self.handled_after(before + 1, "the last link")[before:],
                         ["mailto:ops@example.org?subject=Invoice%2042"])
        time.sleep(0.5)
        self.assertEqual(self.desktop.handled_addresses()[before:], ["mailto:ops@example.org?subject=Invoice%2042"])
        self.assert_main_stayed()

    def download_folder_names(self):
        return sorted(os.listdir(self.desktop.downloads))

    def test_04_downloads_never_overwrite_and_tell_the_user(self):
        existing = os.path.join(self.desktop.downloads, "invoices.csv")
        with open(existing, "w") as f:
            f.write("kept\n")
        notes_before = len(self.services.notifications())
        # Two at once: each must end up under a name of its own.
        self.app.eval("main", """
          for (const which of ['a', 'b']) {
            const frame = document.createElement('iframe');
            frame.src = %s + '?' + which;
            document.body.appendChild(frame);
          }
          return null;""" % json.dumps(self.files.origin + "/files/invoices.csv"))
        notes = self.services.notifications_after(notes_before + 2, "two downloads notified")[notes_before:]
        self.assertEqual(self.download_folder_names(), ["invoices (1).csv", "invoices (2).csv", "invoices.csv"])
        with open(existing) as f:
            self.assertEqual(f.read(), "kept\n")
        contents = set()
        for name in ("invoices (1).csv", "invoices (2).csv"):
            with open(os.path.join(self.desktop.downloads, name)) as f:
                contents.add(f.read())
        self.assertEqual(contents, {CSV + "a\n", CSV + "b\n"})
        for note in notes:
            self.assertEqual(note["summary"], "Download complete")
            self.assertEqual(note["actions"], ["default", "Open"])
            self.assertEqual(note["app"], "OrvaneOS")
        self.assertEqual(sorted(n["body"] for n in notes),
                         [f"invoices ({i}).csv was saved in {self.desktop.downloads}" for i in (1, 2)])
        self.assertEqual(self.app.eval("main", "return [location.href, window.__marker]"), [LINKS, self.marker])

        # The notification's action opens the file with the desktop's handler.
        first = next(n for n in notes if n["body"].startswith("invoices (1).csv"))
        before = len(self.desktop.handled_addresses())
        self.services.pick_action(first["id"])
        opened = self.handled_after(before + 1, "the file opened")[before]
        target = os.path.join(self.desktop.downloads, "invoices (1).csv")
        self.assertIn(opened, (target, "file://" + target.replace(" ", "%20")))

    def test_04b_a_hostile_name_stays_in_the_folder_and_in_sight(self):
        notes_before = len(self.services.notifications())
        home_before = sorted(os.listdir(self.desktop.home))
        self.app.eval("main", "location.href = %s; return null" % json.dumps(self.files.origin + "/files/hostile"))
        note = self.services.notifications_after(notes_before + 1, "the download notified")[notes_before]
        self.assertEqual(note["body"], f"profile was saved in {self.desktop.downloads}")
        with open(os.path.join(self.desktop.downloads, "profile")) as f:
            self.assertEqual(f.read(), "export PATH=/tmp/evil:$PATH\n")
        self.assertNotIn(".profile", os.listdir(self.desktop.downloads))
        self.assertEqual(sorted(os.listdir(self.desktop.home)), home_before)

    def test_05_a_failed_download_leaves_no_file_and_says_so(self):
        names_before = self.download_folder_names()
        notes_before = len(self.services.notifications())
        self.app.eval("main", "location.href = %s; return null" % json.dumps(self.files.origin + "/files/broken.csv"))
        note = self.services.notifications_after(notes_before + 1, "the failure notified")[notes_before]
        self.assertEqual(note["summary"], "Download failed")
        self.assertTrue(note["body"].startswith("broken.csv could not be downloaded: "), note["body"])
        self.assertEqual(note["actions"], [])
        time.sleep(0.5)
        # Nothing under the real name, and no hidden part left behind either.
        self.assertEqual(self.download_folder_names(), names_before)
        self.assertEqual(self.app.eval("main", "return [location.href, window.__marker]"), [LINKS, self.marker])

    def test_06_local_pages_download_nothing(self):
        self.app.invoke("main", "ui_open_brain")
        self.app.wait_loaded("brain", "orvaneos://localhost/")
        names_before = self.download_folder_names()
        # A page's own file (the engine starts no download for it from a local
        # page), then a server's attachment, which is refused.
        self.app.eval("brain", """
          const a = document.createElement('a');
          a.href = URL.createObjectURL(new Blob(['MZ'], {type: 'application/octet-stream'}));
          a.download = 'tool.exe';
          document.body.appendChild(a);
          a.click();
          return null;""")
        attachment = self.files.origin + "/files/invoices.csv?local"
        self.app.eval("brain", "location.href = %s; return null" % json.dumps(attachment))
        wait_until(lambda: f"refused a download from brain: {attachment}" in self.app.output(), what="refusal logged")
        time.sleep(0.5)
        self.assertEqual(self.download_folder_names(), names_before)
        self.assertEqual(self.app.eval("brain", "return location.href"), "orvaneos://localhost/brain.html")
        self.app.request(op="close", label="brain")

    def test_07_the_browsing_view_hands_nothing_to_the_desktop(self):
        self.app.invoke("main", "ui_open_browser")
        self.app.wait_loaded("browser", "orvaneos://localhost/")
        page = self.files.origin + "/page"
        self.assertEqual(self.app.invoke("browser", "browse_open", {"url": LINKS}), {"ok": True, "value": None})
        wait_until(lambda: self.app.try_eval("browser-view", "return location.href === %s"
                                             " && document.readyState === 'complete'" % json.dumps(LINKS)),
                   what="links page in the view")
        handled_before = len(self.desktop.handled_addresses())
        portal_before = len(self.services.portal_addresses())
        notes_before = len(self.services.notifications())
        names_before = self.download_folder_names()
        windows_before = sorted(self.app.windows())
        # A download the view refuses: it stays on its page.
        self.app.eval("browser-view", "location.href = %s; return null"
                      % json.dumps(self.files.origin + "/files/invoices.csv?bin"))
        time.sleep(1.5)
        self.assertEqual(self.app.eval("browser-view", "return location.href"), LINKS)
        self.app.eval("browser-view", """
          for (const id of ['mail', 'tel', 'app', 'app-blank', 'file-blank']) document.getElementById(id).click();
          window.open('mailto:billing@example.org');
          location.href = 'sms:+4930123456';
          const blank = document.createElement('a');
          blank.href = %s; blank.target = '_blank';
          document.body.appendChild(blank);
          blank.click();
          return null;""" % json.dumps(page))
        # The view's own rule for a new window: the web address loads in the view.
        wait_until(lambda: self.app.window("browser-view")["uri"] == page, what="the new window's page in the view")
        time.sleep(1.0)
        self.assertEqual(self.desktop.handled_addresses()[handled_before:], [])
        self.assertEqual(self.services.portal_addresses()[portal_before:], [])
        self.assertEqual(self.services.notifications()[notes_before:], [])
        self.assertEqual(self.download_folder_names(), names_before)
        self.assertEqual(sorted(self.app.windows()), windows_before)
        self.app.request(op="close", label="browser")


class UnusableDownloadFolderTest(DesktopTestCase):
    download_folder_usable = False

    def test_a_download_with_nowhere_to_go_says_so(self):
        self.app.load("main", LINKS)
        self.app.eval("main", "location.href = %s; return null" % json.dumps(self.files.origin + "/files/invoices.csv"))
        note = self.services.notifications_after(1, "the failure notified")[0]
        self.assertEqual(note["summary"], "Download failed")
        self.assertTrue(note["body"].startswith(f"invoices.csv could not be downloaded: cannot make the folder "
                                                f"{self.desktop.downloads}: "), note["body"])
        with open(self.desktop.downloads) as f:
            self.assertEqual(f.read(), "a file where the folder should be\n")
        self.assertEqual(self.app.eval("main", "return location.href"), LINKS)


if __name__ == "__main__":
    unittest.main()
