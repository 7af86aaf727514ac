#!/usr/bin/env python3
"""tests/support/lib.sh's exit handling, by scripts that source it.

Each case is a small bash script: how it ends (a plain exit, fail, a failing
command under set -e, a signal it turns into a status), what the function
it gave on_exit was told, the status the script ends with, and whether its
scratch folder is gone.
"""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

LIB = Path(__file__).resolve().parent.parent / "support" / "lib.sh"

PROLOGUE = f"""set -euo pipefail
source {LIB}
told() {{ echo "first $1 $exit_status" >>"$LOG"; }}
second() {{ echo "second $1" >>"$LOG"; false; }}
on_exit told
on_exit second
work=$(scratch lib-test) && remove_at_exit "$work"
echo "$work" >>"$LOG"
"""


class ExitTest(unittest.TestCase):
    # (name, the script's end, its exit status, its standard error)
    cases = [
        ("a plain end", "true", 0, ""),
        ("exit 3", "exit 3", 3, ""),
        ("fail", "fail something broke", 1, "lib-test-script: something broke\n"),
        ("fail with script_name and fail_status", "script_name=tools/x fail_status=2; fail no",
         2, "tools/x: no\n"),
        ("a failing command under set -e", "false", 1, ""),
        ("a failing pipeline", "false | true", 1, ""),
        ("TERM turned into 143", "trap 'exit 143' TERM; kill -TERM $$; sleep 5", 143, ""),
        ("INT turned into 130", "trap 'exit 130' INT; kill -INT $$; sleep 5", 130, ""),
    ]

    def test_exit_status_reaches_each_function(self):
        for name, end, status, stderr in self.cases:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="lib-test.") as tmp:
                log = Path(tmp) / "log"
                script = Path(tmp) / "lib-test-script"
                script.write_text(PROLOGUE + end + "\n")
                result = subprocess.run(["bash", str(script)], capture_output=True, text=True, timeout=20,
                                        env={"LOG": str(log), "PATH": "/usr/bin:/bin", "TMPDIR": tmp})
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stderr, stderr)
                work, *told = log.read_text().splitlines()
                # Each function in the order given, even after one failed.
                self.assertEqual(told, [f"first {status} {status}", f"second {status}"])
                self.assertTrue(work.startswith(f"{tmp}/lib-test."), work)
                self.assertFalse(Path(work).exists(), "the scratch folder is left")


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    unittest.main()
