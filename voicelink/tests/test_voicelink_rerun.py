"""The host test runs a script once more when Wine itself was killed by a signal; that rerun must
show in the run's outcome, not only on stderr. A wrapper around wine-run kills itself by SIGSEGV
on its first calls, then runs the real host.

    python3 test_voicelink_rerun.py --wine-run BUILD/wine-run --host BUILD/voicelink/voicelink_host.exe
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
HOST_TEST = os.path.join(HERE, "test_voicelink_host.py")
ARGS = None

WRAPPER = """#!/bin/sh
# Dies by a signal on the first {kills} call(s), like a Wine loader killed under load.
count=$(cat "{counter}" 2>/dev/null || echo 0)
echo $((count + 1)) > "{counter}"
if [ "$count" -lt {kills} ]; then kill -SEGV $$; fi
exec "{real}" "$@"
"""

# (name, calls that die, exit code of the host test, RERUN report expected)
CASES = [
    ("no_signal_passes_quietly", 0, 0, False),
    ("one_signal_rerun_reported_as_skip", 1, 77, True),
    ("signal_on_rerun_fails", 2, 1, True),
]


class RerunReportTest(unittest.TestCase):
    def test_rerun_shows_in_outcome(self):
        for name, kills, exit_code, reported in CASES:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as scratch:
                wrapper = os.path.join(scratch, "wine-run")
                with open(wrapper, "w") as f:
                    f.write(WRAPPER.format(kills=kills, counter=os.path.join(scratch, "calls"), real=ARGS.wine_run))
                os.chmod(wrapper, 0o755)
                done = subprocess.run([sys.executable, HOST_TEST, "--wine-run", wrapper, "--host", ARGS.host,
                                       "VoicelinkHostTest.test_demo_session"],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
                out = done.stdout.decode("utf-8", errors="replace")
                detail = "%s: stdout %s stderr %s" % (name, out, done.stderr.decode("utf-8", errors="replace")[-2000:])
                self.assertEqual(done.returncode, exit_code, detail)
                if reported:
                    self.assertIn("RERUN: 1 script(s) ran again after Wine was killed by a signal", out, detail)
                    self.assertIn("RERUN: signal 11 (SIGSEGV) in the script starting 'echo # a host with two", out,
                                  detail)
                else:
                    self.assertNotIn("RERUN", out + done.stderr.decode("utf-8", errors="replace"), detail)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--host", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.wine_run = os.path.abspath(ARGS.wine_run)
    ARGS.host = os.path.abspath(ARGS.host)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
