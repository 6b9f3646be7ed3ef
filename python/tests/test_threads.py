"""A display opened on a thread other than the main one: the thread ends
and the process goes on, whatever the driver's libraries keep for each
thread. Each case runs in a process of its own, which must exit normally."""

from __future__ import annotations

import os

from conftest import Sandbox, run_child


def free_brlapi_host() -> str:
    """A BrlAPI host (":N") that no server holds: no socket or lock file for N."""
    directory = "/var/lib/BrlAPI"
    start = 50000 + os.getpid() % 10000
    for number in range(start, start + 1000):
        if not any(os.path.lexists(f"{directory}/{name}{number}") for name in ("", ".")):
            return f":{number}"
    raise RuntimeError("no free BrlAPI host number")


def test_a_thread_whose_brlapi_open_failed_ends_normally(sandbox: Sandbox) -> None:
    host = free_brlapi_host()
    sandbox.display_config(f"braille-driver ba\nbraille-device {host}\n")
    result = run_child(
        """
        import json, threading, taktilo
        outcome = {}
        def use():
            try:
                taktilo.Display().open()
                outcome["opened"] = True
            except taktilo.DisplayError as error:
                outcome["error"] = str(error)
        thread = threading.Thread(target=use)
        thread.start()
        thread.join()
        print(json.dumps(outcome))
        """,
        sandbox.path,
    )
    assert "opened" not in result
    assert result["error"].startswith("Braille driver initialization failed: "), result["error"]
    assert host in result["error"]
