#!/usr/bin/env python3
"""./run soak [N] [CTEST ARGS...]: every end-to-end and window entry (CTest labels e2e and
window) N times (default 20) while two busy loops keep both processors of a small machine busy,
then a table of the runs and failures of each entry. Arguments after N go to CTest and narrow the
entries further (-R REGEX, -E REGEX...). The output of every failed round is kept in
BUILD/soak/round-K.log; the exit status is 1 when anything failed.
"""
import argparse
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

BUSY_LOOPS = 2


def parse():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build folder (CTest runs there)")
    parser.add_argument("rounds", nargs="?", type=int, default=20)
    parser.add_argument("ctest_args", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    if options.rounds < 1:
        parser.error("N must be at least 1")
    return options


def round_results(junit):
    """{entry: failed?} of one CTest round, from its JUnit file."""
    results = {}
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        status = case.get("status")
        if status in ("run", "fail"):
            results[case.get("name")] = status == "fail"
    return results


def main():
    options = parse()
    build = os.path.abspath(options.build)
    folder = os.path.join(build, "soak")
    os.makedirs(folder, exist_ok=True)
    jobs = os.environ.get("MORROW_TEST_JOBS", "4")  # as ./run test
    runs, failures, failed_rounds = {}, {}, {}
    loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(BUSY_LOOPS)]
    started = time.monotonic()
    try:
        for number in range(1, options.rounds + 1):
            junit = os.path.join(folder, "round.xml")
            log = os.path.join(folder, "round-%d.log" % number)
            if os.path.exists(junit):
                os.remove(junit)
            with open(log, "w") as out:
                subprocess.run(["ctest", "-L", "e2e|window", "-j", jobs, "--output-on-failure",
                                "--output-junit", junit] + options.ctest_args, cwd=build, stdout=out,
                               stderr=subprocess.STDOUT)
            if not os.path.exists(junit):
                print("round %d: CTest wrote no results (see %s)" % (number, log), flush=True)
                failed_rounds.setdefault("(no results)", []).append(number)
                continue
            results = round_results(junit)
            for name, failed in results.items():
                runs[name] = runs.get(name, 0) + 1
                if failed:
                    failures[name] = failures.get(name, 0) + 1
                    failed_rounds.setdefault(name, []).append(number)
            bad = sorted(n for n, f in results.items() if f)
            if not bad:
                os.remove(log)
            print("round %d/%d (%.0f s): %d entries, %s" % (
                number, options.rounds, time.monotonic() - started, len(results),
                "failed: " + ", ".join(bad) + " (see " + log + ")" if bad else "no failure"), flush=True)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
    if not runs:
        print("no entry ran", file=sys.stderr)
        return 1
    width = max(len(name) for name in runs)
    print("\nsoak: %d round(s) under %d busy loops, %.0f s" % (options.rounds, BUSY_LOOPS,
                                                              time.monotonic() - started))
    print("%-*s %6s %9s  %s" % (width, "entry", "runs", "failures", "failed rounds"))
    for name in sorted(runs):
        print("%-*s %6d %9d  %s" % (width, name, runs[name], failures.get(name, 0),
                                    " ".join(str(r) for r in failed_rounds.get(name, []))))
    print("%-*s %6d %9d" % (width, "all", sum(runs.values()), sum(failures.values())))
    return 1 if failed_rounds else 0


if __name__ == "__main__":
    sys.exit(main())
