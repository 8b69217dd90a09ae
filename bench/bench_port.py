"""The dev operator port a benchmark uses, taken from --port before the
end-to-end harness is imported (it reads ORVANE_OPERATOR_PORT once), so
benchmarks and tests of several checkouts can run side by side."""
import os
import sys


def take_port_option(argv=None):
    """Moves `--port N` / `--port=N` from argv into ORVANE_OPERATOR_PORT and
    returns the port in effect. The program under test must have been built
    with the same operator address (ORVANE_OPERATOR_URL)."""
    argv = sys.argv if argv is None else argv
    for i, arg in enumerate(argv):
        if arg == "--port" and i + 1 < len(argv):
            os.environ["ORVANE_OPERATOR_PORT"] = argv[i + 1]
            del argv[i:i + 2]
            break
        if arg.startswith("--port="):
            os.environ["ORVANE_OPERATOR_PORT"] = arg.split("=", 1)[1]
            del argv[i]
            break
    return int(os.environ.get("ORVANE_OPERATOR_PORT", "47801"))
