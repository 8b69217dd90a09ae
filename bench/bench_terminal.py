"""The program as the terminal benchmarks start it: a plain /bin/sh with a
one-character prompt, so no login scripts of this machine add work or output."""
import os

from orvane import App, OPERATOR, wait_until

TERMINAL_PAGE = "orvaneos://localhost/terminal.html"


def start_with_plain_shell(display):
    """The program with `main` loaded; its terminals start /bin/sh, prompt '$ '."""
    app = App(display, {"SHELL": "/bin/sh"})
    app.wait_loaded("main", OPERATOR)
    with open(os.path.join(app.home, ".profile"), "w") as f:
        f.write("PS1='$ '\n")
    return app


def open_terminal(app):
    """Opens the terminal window and waits for the shell's prompt in it."""
    app.invoke("main", "ui_open_terminal")
    app.wait_loaded("terminal", TERMINAL_PAGE)
    wait_until(lambda: app.eval("terminal", "return document.querySelector('#term .xterm-rows')"
                                " ?.textContent.includes('$') || false"), 20, 0.1, "prompt")
