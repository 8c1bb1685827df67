"""End-to-end tests of voicelink.dll: each case runs a script through voicelink_host.exe under
Wine against the stand-in engine and compares the host's output lines.

    python3 test_voicelink_host.py --wine-run BUILD/wine-run --host BUILD/voicelink/voicelink_host.exe
"""
import argparse
import collections
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import voicelink_cases as cases  # noqa: E402

ARGS = None
# Exit code of a run whose tests all passed but which ran a script again after Wine itself was
# killed by a signal. CTest shows such a test as skipped (SKIP_RETURN_CODE), so the rerun is
# seen in every test report instead of passing unnoticed.
RERUN_EXIT = 77
# (signal, first script line that is not the prologue, stderr tail) of every such rerun.
RERUNS = []
PROLOGUE = ["create", "engine periodic off"]
# Rounds of init, operations on a second thread, uninit in the race test.
RACE_ROUNDS = 20
MESSAGE = re.compile(r"(on[A-Za-z]+|reserved[12]) (.*)$")


def run_host(script_lines, timeout=60):
    """Runs the host on the script; returns (exit code, output lines, stderr)."""
    script = "\n".join(script_lines) + "\n"
    for attempt in range(2):
        try:
            done = subprocess.run([ARGS.wine_run, ARGS.host, "-"], input=script.encode("utf-8"),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=os.path.dirname(ARGS.host),
                                  timeout=timeout)
        except subprocess.TimeoutExpired as expired:
            # A host that hangs (a deadlock in the plug-in) fails its case with what it printed
            # so far, and the run goes on with the next case.
            return "timed out after %d s" % timeout, output_lines(expired.stdout or b""), \
                (expired.stderr or b"").decode("utf-8", errors="replace")
        # A negative code is a Unix signal that ended the Wine loader itself; a fault in the host
        # or the plug-in ends with a Windows exception code instead. Under load Wine died that
        # way (SIGSEGV) when the host exited while engine threads were still calling into it;
        # the host now releases the engine before it exits. Should it happen again, run the
        # script once more and record it so that the run's outcome says so (see RERUN_EXIT).
        # A second signal fails the case.
        if done.returncode >= 0 or attempt == 1:
            break
        first = next((line for line in script_lines if line not in PROLOGUE and not line.startswith("#")), "")
        tail = done.stderr.decode("utf-8", errors="replace")[-300:]
        RERUNS.append((-done.returncode, first, tail))
        sys.stderr.write("RERUN: host ended by signal %d, running the script again\n" % -done.returncode)
    return done.returncode, output_lines(done.stdout), done.stderr.decode("utf-8", errors="replace")


def output_lines(stdout):
    text = stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def message_problems(lines):
    """Lines that are not whole messages: empty (a text ending in a line feed), unparsable, wrong
    envelope, or a reserved operation called."""
    problems = []
    for number, line in enumerate(lines, 1):
        if line == "":
            problems.append("line %d is empty" % number)
            continue
        match = MESSAGE.match(line)
        if not match:
            continue
        name, text = match.groups()
        if name.startswith("reserved"):
            problems.append("line %d: %s was called" % (number, name))
        try:
            value = json.loads(text)
        except ValueError:
            problems.append("line %d does not parse: %r" % (number, line[:200]))
            continue
        if not isinstance(value, dict) or not isinstance(value.get("state"), int) or \
                not isinstance(value.get("error"), int):
            problems.append("line %d lacks the envelope: %r" % (number, line[:200]))
        if text != text.strip():
            problems.append("line %d has blanks around the text" % number)
    return problems


class VoicelinkHostTest(unittest.TestCase):
    def run_group(self, group):
        for case in group:
            name, script, expected = case[:3]
            unordered = len(case) > 3 and case[3] == cases.UNORDERED
            with self.subTest(case=name):
                code, lines, errors = run_host(PROLOGUE + script)
                self.assertEqual(code, 0, "%s: host exit code %s, stderr %s, output %s" % (name, code, errors, lines))
                self.assertEqual(lines[0], "create new", name)
                got = lines[1:]
                if unordered:
                    self.assertEqual(collections.Counter(got), collections.Counter(expected), name)
                else:
                    self.assertEqual(got, expected, name)
                self.assertEqual(message_problems(lines), [], name)

    def test_lifecycle(self):
        self.run_group(cases.LIFECYCLE)

    def test_volumes(self):
        self.run_group(cases.VOLUMES)

    def test_mixing_queries(self):
        self.run_group(cases.QUERIES)

    def test_devices(self):
        self.run_group(cases.DEVICES)

    def test_engine_calls(self):
        self.run_group(cases.CALLS)

    def test_events(self):
        self.run_group(cases.EVENTS)

    def test_flows(self):
        self.run_group(cases.FLOWS)

    def test_periodic_levels_and_quality(self):
        code, lines, errors = run_host(PROLOGUE + [
            "engine periodic on", cases.INIT, "join - room - 0", "wait onJoined", "wait onSpeakerLevels 2 10000",
            "wait onLinkQuality 1 10000", "uninit"])
        self.assertEqual(code, 0, errors + "\n".join(lines))
        levels = [line for line in lines if line.startswith("onSpeakerLevels ")]
        self.assertGreaterEqual(len(levels), 2, lines)
        for line in levels:
            self.assertRegex(line, cases.PERIODIC_LEVELS)
        self.assertIn('onLinkQuality {"error":0,"rxQuality":1,"state":1,"txQuality":1,"uid":0}', lines)
        self.assertEqual(lines[-2:], ["onUninit " + cases.OK, "uninit true"])
        self.assertEqual(message_problems(lines), [])

    def test_operations_racing_uninit(self):
        """A second host thread keeps calling operations while the script's thread runs uninit. No
        call reaches the released engine (the stand-in aborts the host, loudly, if one does), and
        nothing reaches the callback after onUninit, although the second thread goes on calling."""
        spin = "spin init app1;setMicVolume 5;queryDevices;getMixingPosition;join - room - 0;leave;muteMic 1"
        self.check_race_rounds([cases.INIT, spin, "wait onMicVolume 3", "uninit", "spin stop"])

    def test_uninit_inside_reply_racing_operations(self):
        """Both host threads call operations; whichever receives the next onMicVolume calls uninit
        from inside that reply while the other thread's operations and replies are under way. It
        returns, and the same guarantees hold as for uninit called from outside."""
        spin = "spin setMicVolume 5;queryDevices;getMixingPosition;join - room - 0;leave;muteMic 1"
        self.check_race_rounds([cases.INIT, spin, "inside onMicVolume uninit", "repeat 20 setMicVolume 5",
                                "wait onUninit", "spin stop"])

    def test_uninit_waits_for_reply_on_another_thread(self):
        """The second thread's onDevices handler waits up to 2 s for onUninit while the script's
        thread calls uninit. onUninit must not arrive while that reply is still being handled:
        the handler's wait runs out first, then onUninit follows, and nothing after it."""
        code, lines, errors = run_host(PROLOGUE + [
            cases.INIT, "inside onDevices wait onUninit 1 2000", "spin queryDevices", "wait onDevices", "uninit",
            "spin stop"])
        self.assertEqual(code, 0, "exit code %s, stderr %s, output %s" % (code, errors, lines))
        self.assertEqual(lines[1:-1], cases.INIT_LINES + [
            'onDevices {"error":0,"mic_devices":null,"speak_devices":null,"state":1}', "error timeout onUninit",
            "onUninit " + cases.OK, "uninit true"])
        self.assertRegex(lines[-1], r"^spin rounds \d+$")

    def test_concurrent_uninits_return_after_on_uninit(self):
        """An engine thread's handler holds up the release for 2 s while both host threads call
        uninit. Neither returns before onUninit has been delivered: the host may free its
        callback as soon as either returns."""
        code, lines, errors = run_host(PROLOGUE + [
            "engine periodic on", cases.INIT, "join - room - 0", "wait onJoined",
            "inside onSpeakerLevels wait onUninit 1 2000", "wait onSpeakerLevels 1 10000", "spin uninit", "uninit",
            "spin stop"])
        # The second thread prints "uninit true" for as long as it runs: the head shows the story.
        self.assertEqual(code, 0, "exit code %s, stderr %s, output %s" % (code, errors, lines[:20]))
        self.assertEqual(message_problems(lines), [])
        self.assertEqual(lines.count("onUninit " + cases.OK), 1, lines[:20])
        before = lines[:lines.index("onUninit " + cases.OK)]
        self.assertEqual(before[-1], "error timeout onUninit", before[-20:])
        self.assertNotIn("uninit true", before)
        after = lines[lines.index("onUninit " + cases.OK) + 1:]
        self.assertEqual([line for line in after if MESSAGE.match(line)], [], "messages after onUninit")
        self.assertGreaterEqual(after.count("uninit true"), 2, after[:20])

    def check_race_rounds(self, round_script):
        """Runs `round_script` (ending in "spin stop") RACE_ROUNDS times, each on a fresh object,
        and checks every round: one onUninit, no message after it, operations after uninit
        still called and finding no engine."""
        script = list(PROLOGUE)
        for _ in range(RACE_ROUNDS):
            script += round_script + ["destroy", "create"]
        code, lines, errors = run_host(script, timeout=300)
        self.assertEqual(code, 0, "exit code %s, stderr %s, output %s" % (code, errors, lines[-20:]))
        self.assertEqual(message_problems(lines), [])
        rounds, current = [], []
        for line in lines:
            if line.startswith("spin rounds "):
                rounds.append(current)
                current = []
            else:
                current.append(line)
        self.assertEqual(len(rounds), RACE_ROUNDS, lines[-20:])
        for number, round_lines in enumerate(rounds, 1):
            with self.subTest(round=number):
                self.assertEqual(round_lines.count("onUninit " + cases.OK), 1, round_lines)
                after = round_lines[round_lines.index("onUninit " + cases.OK) + 1:]
                self.assertEqual([line for line in after if MESSAGE.match(line)], [], "messages after onUninit")
                self.assertIn("uninit true", after)
                # The second thread did call after uninit: its join found no engine.
                self.assertIn("join -1", after[after.index("uninit true"):])

    @unittest.skipUnless(shutil.which("i686-w64-mingw32-objdump"), "needs the toolchain's objdump")
    def test_binary_contract(self):
        """Exports by name at ordinals 1 and 2; the engine factory imported by ordinal 2 alone; the
        toolchain runtime linked in, so no runtime DLL is looked up in the host's folder or on PATH."""
        dll = os.path.join(os.path.dirname(ARGS.host), "voicelink.dll")
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", dll], stdout=subprocess.PIPE, check=True,
                              timeout=60).stdout.decode("utf-8", errors="replace")
        self.assertRegex(dump, r"Ordinal Base\s+1\n")
        self.assertRegex(dump, r"\[\s*0\] createVoicelinkInstance\n\s*\[\s*1\] destoryVoicelinkInstance\n")
        imports = {}
        for block in dump.split("DLL Name: ")[1:]:
            name, _, rest = block.partition("\n")
            imports[name.strip()] = rest.split("\n\n")[0]
        self.assertIn("agora_rtc_sdk.dll", imports)
        entries = [line.split() for line in imports["agora_rtc_sdk.dll"].splitlines()[1:] if line.strip()]
        self.assertEqual(entries, [["80000002", "2", "<none>"]], imports["agora_rtc_sdk.dll"])
        runtime = [name for name in imports if name.lower().startswith(("libstdc++", "libgcc", "libwinpthread"))]
        self.assertEqual(runtime, [], sorted(imports))

    def test_demo_session(self):
        """The README's sample session still produces its recorded output."""
        here = os.path.dirname(os.path.abspath(__file__))
        examples = os.path.join(here, "..", "examples")
        with open(os.path.join(examples, "session.txt"), encoding="utf-8") as f:
            script = f.read().splitlines()
        with open(os.path.join(examples, "session.out"), encoding="utf-8") as f:
            expected = f.read().splitlines()
        code, lines, errors = run_host(script)
        self.assertEqual(code, 0, errors)
        self.assertEqual(collections.Counter(lines), collections.Counter(expected))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--host", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.host = os.path.abspath(ARGS.host)
    result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    sys.stderr.flush()
    if RERUNS:
        print("RERUN: %d script(s) ran again after Wine was killed by a signal" % len(RERUNS))
        for number, first, tail in RERUNS:
            print("RERUN: signal %d (%s) in the script starting %r; stderr: %r" % (
                number, signal_name(number), first, tail))
    sys.stdout.flush()
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(RERUN_EXIT if RERUNS else 0)


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "unknown"


if __name__ == "__main__":
    main()
