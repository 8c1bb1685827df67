#!/usr/bin/env python3
"""Start-to-exit wall time and peak resident memory of morrow_update.exe under Wine.

A hidden window kept open by a helper holds Wine's desktop process up during the runs (a warm
desktop, as on Windows), so no run pays for starting it.

Scenarios, each in a fresh client folder:
  trivial           a GUI program that returns at once (the cost of any start)
  trivial, window   the same, creating one hidden window first (what any windowed start costs)
  no library        morrow_update.exe without morrow_version.dll: no request is made
  version current   the service answers with the installed version (one request)
These four run in turns, one of each per round, so a change in the machine's load between rounds
weighs on all of them alike and the start ratio compares runs made under the same load. Beside
the wall time each row gives the CPU time of the Wine process (user + system; the wineserver's
share is not in it), which load changes much less.
  verified package  a newer installer of --package-mib MiB is downloaded, verified, and the
                    prompt is answered "yes" with xdotool as soon as it shows; run twice over:
                    as the tests run it, and with Wine's wait for a window manager taken out
  keyed / unkeyed   the verified package through the end-to-end copies in turns: the keyed one
                    (test publisher key) checks a signed version 2 record, the signed size and the
                    SHA-256; the unkeyed one ignores those members. Their ratio is the checks' cost
The service listens on the port of the build's endpoint (MORROW_CONFIG_ENDPOINT).

Exit after "yes": the display is Xvfb, which has no window manager. Wine's X11 driver treats an
activated window as managed and, when it hides one, waits for the window manager to have shown
it (winex11 wait_for_withdrawn_state, "wait timed out" in a +event trace): without one that is
a fixed 2 s before the prompt's window is gone, which neither Windows nor Wine under a window
manager spend. The second set of runs uses a copy of the updater named UNMANAGED_NAME, for which
the bench sets Wine's per-program X11 setting Managed=N, so no window of it waits; the rest of
the run is the same program.
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import morrow_testsupport  # noqa: E402
from morrow_service import signing  # noqa: E402
from morrow_service.wire import QUERY_PATH  # noqa: E402


# The row of the --baseline build.
BASELINE = "local version current, baseline"

# The copy of the updater for which Wine's X11 driver manages no window (see above).
UNMANAGED_NAME = "morrow_update_unmanaged.exe"


def set_unmanaged(wine_run, name):
    key = r"HKCU\Software\Wine\AppDefaults\%s\X11 Driver" % name
    subprocess.run([wine_run, "reg", "add", key, "/v", "Managed", "/d", "N", "/f"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def endpoint_port(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("MORROW_CONFIG_ENDPOINT:"):
                match = re.match(r"http://(127\.0\.0\.1|localhost)(?::(\d+))?/", line.split("=", 1)[1])
                if not match:
                    sys.exit("the build's endpoint is not a loopback one: " + line.strip())
                return int(match.group(2) or 80)
    sys.exit("no MORROW_CONFIG_ENDPOINT in the build's cache")


def timed_run(args, cwd, during=None):
    """Wall seconds, exit code, peak resident KiB and CPU seconds of one run (the Wine process
    itself)."""
    started = time.monotonic()
    process = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if during:
        during(process, started)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    ENDED.append(time.monotonic() - started)
    return time.monotonic() - started, process.returncode, usage.ru_maxrss, usage.ru_utime + usage.ru_stime


PROMPT_SHOWN = []
ENDED = []
CLICKED = []


def after_click():
    """Seconds from each click to its run's end, for the runs since CLICKED was last emptied."""
    if not CLICKED:
        return []
    return [end - click for end, click in zip(ENDED[-len(CLICKED):], CLICKED)]


YES = morrow_testsupport.PromptSkin().centre("yes_install_btn")


def ended_within(process, seconds):
    """True once the process has ended, without reaping it (timed_run does that)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT | os.WNOHANG):
            return True
        time.sleep(0.005)
    return False


def answer_yes(process, started):
    """Clicks "yes" once the prompt shows, again every few seconds while the run goes on (a click
    that lands before the window takes input is lost); the last click counts."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and process.poll() is None:
        found = morrow_testsupport.find_window()
        if found:
            PROMPT_SHOWN.append(time.monotonic() - started)
            _, x, y, _, _ = found
            while True:
                # Taken before xdotool starts: the figure then includes its start, never less.
                clicked = time.monotonic() - started
                morrow_testsupport.click(x + YES[0], y + YES[1])
                if ended_within(process, 5) or time.monotonic() > deadline:
                    break
            CLICKED.append(clicked)
            return
        time.sleep(0.01)


def sign_channel(root, package, key):
    """Gives the channel's record a version 2 signature by `key` (issued an hour ago, 30 days)."""
    (name,) = os.listdir(os.path.join(root, "channels"))
    path = os.path.join(root, "channels", name)
    with open(path, encoding="utf-8") as f:
        record = json.load(f)
    with open(package, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    now = datetime.datetime.now(datetime.timezone.utc)
    record.update(sha256=digest, size=os.path.getsize(package),
                  issued=signing.format_time(now - datetime.timedelta(hours=1)),
                  expires=signing.format_time(now + datetime.timedelta(days=30)))
    record["signature2"] = signing.sign(key, signing.statement_v2(
        record["cid"], record["version"], digest, record["size"], record["issued"], record["expires"]))
    with open(path, "w", encoding="utf-8") as f:
        json.dump(record, f)
    return root


def report(results):
    """Prints the table and the start ratio; answers the median wall seconds by scenario."""
    print("%-34s %8s %8s %8s %12s %8s" % ("scenario (warm wineserver)", "median", "min", "max", "peak RSS",
                                          "CPU"))
    for name, samples in results:
        times = [s[0] * 1000 for s in samples]
        print("%-34s %6.1fms %6.1fms %6.1fms %9.1f MiB %6.1fms" % (
            name, statistics.median(times), min(times), max(times), max(s[1] for s in samples) / 1024.0,
            statistics.median(s[2] for s in samples) * 1000))
    medians = {name: statistics.median(s[0] for s in samples) for name, samples in results}
    cpu = {name: statistics.median(s[2] for s in samples) for name, samples in results}
    print("start: local version current / trivial program, one window = %.2f x" %
          (medians["local version current"] / medians["trivial program, one window"]))
    print("start, CPU time of the Wine process: local version current / trivial program, one window = %.2f x" %
          (cpu["local version current"] / cpu["trivial program, one window"]))
    if BASELINE in medians:
        print("baseline (--baseline): local version current / trivial program, one window = %.2f x (CPU %.2f x)" %
              (medians[BASELINE] / medians["trivial program, one window"],
               cpu[BASELINE] / cpu["trivial program, one window"]))
    return medians


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--package-runs", type=int, default=3)
    parser.add_argument("--package-mib", type=int, default=64)
    parser.add_argument("--start-only", action="store_true", help="only the four start scenarios")
    parser.add_argument("--baseline", metavar="EXE",
                        help="another build of morrow_update.exe (an earlier commit's, say) run in the same "
                             "rounds as a fifth start scenario, for a before/after figure from one run")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    wine_run = os.path.join(build, "wine-run")
    updater = os.path.join(build, "updater", "morrow_update.exe")
    # The end-to-end copies: the same program but for the endpoint (from MORROW_E2E_ENDPOINT) and,
    # in the keyed one, the test publisher key.
    unkeyed = os.path.join(build, "updater", "morrow_update_e2e.exe")
    keyed = os.path.join(build, "updater", "morrow_update_signed_e2e.exe")
    test_key = os.path.join(build, "updater", "e2e", "publisher_test.key")
    installer = os.path.join(build, "updater", "morrow_fake_installer.exe")
    trivial = os.path.join(build, "bench", "update", "bench_trivial.exe")
    service = os.path.join(options.source, "tools", "morrow_config_service.py")
    port = endpoint_port(build)
    work = tempfile.mkdtemp(prefix="morrow-bench-")
    processes = []
    try:
        dll = morrow_testsupport.build_version_library(os.path.join(work, "morrow_version.dll"), "1.0.0.1", "bench01")
        big = os.path.join(work, "big_setup.exe")
        with open(installer, "rb") as f, open(big, "wb") as out:
            out.write(f.read())
            out.truncate(options.package_mib << 20)

        def channel(name, version, package):
            root = os.path.join(work, name)
            subprocess.run([sys.executable, service, "package", "--root", root, "--cid", "bench01", "--version",
                            version, "--installer", package, "--name", "setup.exe"], check=True,
                           stdout=subprocess.DEVNULL)
            return root

        def serve(root):
            try:
                running = morrow_testsupport.ConfigService(root, port=port, script=service, request_log=False,
                                                           start_seconds=10)
            except AssertionError as failure:
                sys.exit("the service could not listen on port %d: %s" % (port, failure))
            processes.append(running.process)
            return running

        def client(with_dll, name="morrow_update.exe", program=updater):
            folder = tempfile.mkdtemp(dir=work)
            shutil.copy(program, os.path.join(folder, name))
            if with_dll:
                shutil.copy(dll, folder)
            return folder

        release = os.path.join(work, "release")
        keeper = subprocess.Popen([wine_run, trivial, "keep", "Z:" + release.replace("/", "\\")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(keeper)
        # Warm the wineserver, the desktop and the file cache first.
        for _ in range(3):
            timed_run([wine_run, trivial, "window"], work)

        results = []

        def measure(name, runs, prepare, during=None, expect=0, args=(), program="morrow_update.exe"):
            samples = []
            for _ in range(runs):
                folder = prepare()
                command = [wine_run, program] if folder else [wine_run, trivial] + list(args)
                seconds, code, rss, cpu = timed_run(command, folder or work, during)
                if code != expect:
                    print("warning: %s ended with %d" % (name, code), file=sys.stderr)
                samples.append((seconds, rss, cpu))
            # A scenario measured in turns with another adds to its own row.
            for known, kept in results:
                if known == name:
                    kept.extend(samples)
                    return
            results.append((name, samples))

        # The start scenarios in turns (see the header); the no-library runs ask nothing, so the
        # service may answer the whole time.
        current = serve(channel("current", "1.0.0.1", installer))
        for _ in range(options.runs):
            measure("trivial program", 1, lambda: None)
            measure("trivial program, one window", 1, lambda: None, args=["window"])
            measure("no morrow_version.dll", 1, lambda: client(False))
            measure("local version current", 1, lambda: client(True))
            if options.baseline:
                measure(BASELINE, 1, lambda: client(True, program=os.path.abspath(options.baseline)))
        current.stop()
        if options.start_only:
            report(results)
            return
        newer = serve(channel("newer", "1.0.0.2", big))
        measure("verified %d MiB package, yes" % options.package_mib, options.package_runs, lambda: client(True),
                answer_yes)
        raw_exits = after_click()
        del PROMPT_SHOWN[:], CLICKED[:]
        set_unmanaged(wine_run, UNMANAGED_NAME)
        measure("the same, no window manager wait", options.package_runs,
                lambda: client(True, UNMANAGED_NAME), answer_yes, program=UNMANAGED_NAME)
        newer.stop()
        unmanaged_exits = after_click()

        # The verified path with and without a publisher key, runs alternating: the keyed copy checks
        # the signed record, the size and the SHA-256; the unkeyed one ignores those members.
        signed = serve(sign_channel(channel("signed", "1.0.0.2", big), big, signing.load_private_key(test_key)))
        os.environ["MORROW_E2E_ENDPOINT"] = "http://127.0.0.1:%d%s" % (port, QUERY_PATH)
        pairs = [("unkeyed copy, same package", unkeyed), ("keyed copy, signed record v2", keyed)]
        for _ in range(options.package_runs):
            for name, program in pairs:
                measure(name, 1, lambda program=program: client(True, UNMANAGED_NAME, program), answer_yes,
                        program=UNMANAGED_NAME)
        signed.stop()

        medians = report(results)
        if PROMPT_SHOWN and raw_exits:
            print("verified package: prompt visible after median %.1f ms (min %.1f ms)" %
                  (statistics.median(PROMPT_SHOWN) * 1000, min(PROMPT_SHOWN) * 1000))
            print("exit after the click (median): %.1f ms without Wine's wait for a window manager; "
                  "%.1f ms as the tests run it on Xvfb" % (statistics.median(unmanaged_exits) * 1000,
                                                          statistics.median(raw_exits) * 1000))
        print("keyed verified path / unkeyed = %.3f x (goal: at most 1.05 x)" %
              (medians[pairs[1][0]] / medians[pairs[0][0]]))
        # On a busy machine the wall times swing with the others' load; the work itself shows here.
        cpu = {name: statistics.median(s[2] for s in samples) for name, samples in results}
        print("keyed verified path / unkeyed, CPU time of the Wine process = %.3f x" %
              (cpu[pairs[1][0]] / cpu[pairs[0][0]]))
    finally:
        open(os.path.join(work, "release"), "w").close()
        for process in processes:
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                pass
            if process.poll() is None:
                process.kill()
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
