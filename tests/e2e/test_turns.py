"""Conversational turns and one-shot completions called by the operator app in
`main`, through the fake CLI: stream events reach the app's listener, the
running completion can be cancelled from there and only from there."""
import json
import os
import random
import unittest

from orvane import AppTestCase, ScriptedCli, wait_until


def peak_memory_mib(pid):
    """The peak resident memory (VmHWM) of a process, in MiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return 0


def children_of(pid):
    """Ids of the processes whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            found.append(int(entry))
    return found


def processes_with(arg):
    """Ids of the processes that have `arg` as one of their arguments."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if arg.encode() in args:
            found.append(int(pid))
    return found


class OperatorTurnsTest(ScriptedCli, AppTestCase):

    def run_script(self, body):
        with open(self.script, "w") as f:
            f.write(body)

    def config_dir(self):
        return os.path.join(self.app.home, ".config", "com.orvaneos.desktop")

    def test_1_turn_needs_a_message_and_the_tools_token(self):
        self.assertEqual(self.app.invoke("main", "send_turn", {"message": " \n "}),
                         {"ok": False, "error": "Empty message."})
        self.assertEqual(self.app.invoke("main", "send_turn", {"message": "hi"}),
                         {"ok": False, "error": "Connect your OrvaneOS tools first (paste a connection token)."})
        self.assertEqual(self.app.invoke("main", "save_mcp_token", {"token": "orv_" + "t" * 20}),
                         {"ok": True, "value": None})

    def test_2_turn_events_reach_the_operator_app(self):
        self.app.invoke("main", "save_mcp_token", {"token": "orv_" + "t" * 20})
        self.app.eval("main", "window.__events = [];"
                      "await window.__ORVANE__.listen('local-pim://event', (e) => __events.push(e.payload));"
                      "return null")
        lines = [
            {"type": "system", "subtype": "init", "session_id": "op-1"},
            {"type": "assistant", "session_id": "op-2",
             "message": {"content": [{"type": "text", "text": "Three deals — café \"Ünïcode\" </script>"}]}},
            {"type": "result", "is_error": False, "result": "Three deals", "session_id": "op-2"},
        ]
        self.run_script("cat <<'STREAM'\n%s\n\nnot json {\n%s\n%s\nSTREAM\n" % tuple(json.dumps(l) for l in lines))
        result = self.app.invoke("main", "send_turn",
                                 {"message": "What's in my pipeline?", "sessionId": "prev-1", "model": "haiku"})
        self.assertEqual(result, {"ok": True, "value": {"session_id": "op-2", "ok": True, "error": None}})
        wait_until(lambda: len(self.app.eval("main", "return __events")) == 3, what="three events")
        self.assertEqual(self.app.eval("main", "return __events"), lines)
        # The app's own listener shows them too.
        shown = self.app.eval("main", "return document.getElementById('events').textContent")
        self.assertIn('"session_id":"op-2"', shown)

        with open(os.path.join(self.record, "argv"), "rb") as f:
            args = f.read().decode().split("\0")[:-1]
        config = self.config_dir()
        self.assertEqual(args, ["-p", "--output-format", "stream-json", "--verbose", "--strict-mcp-config",
                                "--mcp-config", os.path.join(config, "orvaneos-mcp.json"),
                                "--allowedTools", "mcp__orvaneos__*",
                                "--append-system-prompt-file", os.path.join(config, "pim-persona.txt"),
                                "--resume", "prev-1", "--model", "haiku", "--tools", ""])
        with open(os.path.join(self.record, "cwd")) as f:
            self.assertEqual(os.path.realpath(f.read()), os.path.realpath(config))

        # A failing turn still answers with a record.
        self.run_script("echo '{\"type\":\"result\",\"is_error\":true,\"result\":\"Not logged in\"}'\n")
        self.assertEqual(self.app.invoke("main", "send_turn", {"message": "again", "sessionId": "op-2"}),
                         {"ok": True, "value": {"session_id": "op-2", "ok": False, "error": "Not logged in"}})

    def test_3_cancel_from_the_operator_app_only(self):
        self.assertEqual(self.app.invoke("main", "brain_cancel"), {"ok": True, "value": False})
        marker = "%d.%04d" % (40 + random.randrange(10), random.randrange(10000))
        self.run_script("sleep %s &\nsleep %s\n" % (marker, marker))
        self.app.eval("main", """
          window.__done = null;
          window.__ORVANE__.invoke('brain_complete', {systemPrompt: 'Be terse.', userPrompt: 'Plan it',
                                                     timeoutSecs: 60})
            .then((v) => { __done = {ok: true, value: v}; }, (e) => { __done = {ok: false, error: String(e)}; });
          return null;""")
        wait_until(lambda: len(processes_with(marker)) == 2, what="completion running")

        # A local page may not cancel it, and trying changes nothing.
        self.assertEqual(self.app.invoke("main", "ui_open_pim"), {"ok": True, "value": None})
        self.app.wait_loaded("pim-local", "orvaneos://localhost/")
        self.assertEqual(self.app.invoke("pim-local", "brain_cancel"),
                         {"ok": False, "error": "Command brain_cancel not allowed by ACL"})
        self.assertEqual(len(processes_with(marker)), 2)
        self.assertIsNone(self.app.eval("main", "return __done"))

        self.assertEqual(self.app.invoke("main", "brain_cancel"), {"ok": True, "value": True})
        done = wait_until(lambda: self.app.eval("main", "return __done"), what="completion ended")
        self.assertTrue(done["ok"], done)
        value = done["value"]
        self.assertEqual((value["ok"], value["text"], value["input_tokens"], value["output_tokens"]),
                         (False, "", 0, 0))
        self.assertTrue(value["error"].startswith("Could not parse local CLI output: "), value)
        wait_until(lambda: not processes_with(marker), what="no process of the completion left")
        self.assertEqual(self.app.invoke("main", "brain_cancel"), {"ok": True, "value": False})
        with open(os.path.join(self.record, "stdin")) as f:
            self.assertEqual(f.read(), "Plan it")

    def test_4_a_line_past_the_bound_reaches_no_page_and_the_turn_answers(self):
        self.app.invoke("main", "save_mcp_token", {"token": "orv_" + "t" * 20})
        self.app.eval("main", "window.__big = [];"
                      "await window.__ORVANE__.listen('local-pim://event', (e) => __big.push(e.payload.type));"
                      "return null")
        # A valid JSON line of 200 MB between two ordinary ones.
        self.run_script(
            "echo '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"big-1\"}'\n"
            "printf '{\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"tool_result\",\"content\":\"'\n"
            "head -c 200000000 /dev/zero | tr '\\0' a\n"
            "printf '\"}]}}\\n'\n"
            "echo '{\"type\":\"result\",\"is_error\":false,\"result\":\"Done\",\"session_id\":\"big-2\"}'\n")
        def peaks():
            return peak_memory_mib(self.app.proc.pid), sorted(peak_memory_mib(c) for c in children_of(self.app.proc.pid))
        before = peaks()
        result, beside = self.app.invoke_beside_healthcheck("main", "send_turn", {"message": "Read the big file"})
        self.assertEqual(result, {"ok": True, "value": {"session_id": "big-2", "ok": True, "error": None}})
        self.assertTrue(beside, "healthcheck answered while the turn read its flood")
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})
        wait_until(lambda: "result" in self.app.eval("main", "return __big"), what="the closing event")
        self.assertEqual(self.app.eval("main", "return __big"), ["system", "result"])
        print("peak memory (program MiB, its web processes MiB): before the turn %s, after %s" % (before, peaks()))


if __name__ == "__main__":
    unittest.main()
