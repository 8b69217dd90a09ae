"""Native message boxes of alert() and confirm() while the program ends or the
window under them closes: nothing waits on a box that is still open."""
import signal
import unittest

from orvane import App, OPERATOR, TrayHostTestCase, wait_until


class MessageBoxTest(TrayHostTestCase):
    """A fresh program per test, a tray host for the tray's Quit."""

    def setUp(self):
        self.app = App(self.display)
        self.app.wait_loaded("main", OPERATOR)

    def tearDown(self):
        self.app.close()

    def boxes(self):
        """Visible windows titled like the message boxes (main bears the title too)."""
        return set(self.display.xdotool("search", "--onlyvisible", "--name", "^OrvaneOS$", check=False).split())

    def open_box(self, label, call):
        """Has the page in `label` call `call` (alert or confirm) and waits for its box."""
        before = self.boxes()
        self.app.eval(label, "window.__answer = 'pending';"
                             "setTimeout(() => { window.__answer = %s('Proceed?'); }, 10); return null" % call)
        return wait_until(lambda: self.boxes() - before, what="message box")

    def open_brain(self):
        self.app.invoke("main", "ui_open_brain")
        self.app.wait_loaded("brain", "orvaneos://localhost/")

    def check_ends_at_once(self, end):
        self.open_brain()
        self.open_box("brain", "confirm")
        end()
        # Ends now, not once the box is answered.
        self.assertEqual(self.app.proc.wait(10), 0)
        self.assertIn("event loop ended", self.app.output())

    def test_tray_quit_with_a_box_open_exits_0(self):
        self.check_ends_at_once(lambda: self.display.click_tray_menu("Quit OrvaneOS"))

    def test_sigterm_with_a_box_open_exits_0(self):
        self.check_ends_at_once(lambda: self.app.proc.send_signal(signal.SIGTERM))

    def test_closing_the_window_under_a_box_takes_the_box_along(self):
        # By the window controls of another page, and by the automation's
        # close request (the same path as the close button and window.close()).
        closers = {
            "window control": lambda: self.app.eval(
                "pim-local", "window.__ORVANE__.invoke('window:control', {label: 'brain', action: 'close'});"
                             "return null"),
            "close request": lambda: self.app.request(op="close", label="brain"),
        }
        self.app.invoke("main", "ui_open_pim")
        self.app.wait_loaded("pim-local", "orvaneos://localhost/")
        logged_before = len(self.app.output())
        for name, close in closers.items():
            for call in ("confirm", "alert"):
                with self.subTest(name, call=call):
                    self.open_brain()
                    box = self.open_box("brain", call)
                    close()
                    wait_until(lambda: "brain" not in self.app.windows(), what="brain closed")
                    wait_until(lambda: not box & self.boxes(), what="its box gone")
                    self.assertIsNone(self.app.proc.poll())
        # The program goes on as before: a new window's box still answers.
        self.open_brain()
        box = self.open_box("brain", "confirm").pop()
        self.display.xdotool("windowactivate", "--sync", box, check=False)
        self.display.xdotool("key", "--clearmodifiers", "Return", check=False)
        wait_until(lambda: self.app.eval("brain", "return window.__answer") is True, what="confirm answered")
        # No toolkit complaint about a box, view or dialog left behind.
        self.assertNotIn("CRITICAL", self.app.output()[logged_before:])


if __name__ == "__main__":
    unittest.main()
