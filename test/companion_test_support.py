"""What the tests of the companion commands (recover/, import/) share."""
import os
import select
import sys
import time


def read_pty(fd, until, timeout=20):
    """What the pseudo-terminal `fd` shows until `until` appears in it, the other side is
    closed, or `timeout` seconds pass."""
    out = b""
    deadline = time.time() + timeout
    while until not in out and time.time() < deadline:
        if select.select([fd], [], [], 0.2)[0]:
            try:
                out += os.read(fd, 1024)
            except OSError:
                break
    return out


def in_one_step(*calls):
    """The results of `calls`, made within one 30-second TOTP step: made again when a step
    ends while they run (at most twice more, for a slow sanitizer build)."""
    for _ in range(3):
        step = int(time.time()) // 30
        results = [call() for call in calls]
        if int(time.time()) // 30 == step:
            break
    return results


class Checks:
    """check(what, got, want): one FAIL report per difference on standard error; counts them
    in `failures`."""

    def __init__(self):
        self.failures = 0

    def __call__(self, what, got, want):
        if got != want:
            self.failures += 1
            print(f"FAIL: {what}\n  got:  {got!r}\n  want: {want!r}", file=sys.stderr)
