#!/usr/bin/env python3
"""Configuration queries per second and p99 latency on loopback: the Python service (serve)
against nginx serving the tree publish wrote from the same channel root, in the same run, with
the same load tool (wrk) and the same concurrency.

Every request is a query the updater could send: a cid of the channel root (some in code page
936) and its valid sign, cycled by a wrk script. Both servers must give the same reply bytes
for each cid before the load starts; a run with any non-2xx reply fails.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools"))
sys.path.insert(0, os.path.join(REPO, "deploy", "nginx"))
sys.path.insert(0, os.path.join(REPO, "testing"))
import morrow_testsupport  # noqa: E402
from morrow_nginx import Nginx  # noqa: E402
from morrow_service.wire import QUERY_PATH, make_sign, query_cid_text  # noqa: E402

SERVICE = os.path.join(REPO, "tools", "morrow_config_service.py")


def quote_all(text):
    return "".join("%%%02X" % b for b in text.encode("ascii"))


def query_paths(cids):
    paths = []
    for cid in cids:
        sign = make_sign(cid.encode("gbk"))
        paths.append("%s?cid=%s&sign=%s" % (QUERY_PATH, query_cid_text(cid, "gbk"), quote_all(sign)))
    return paths


def wrk_script(folder, paths):
    path = os.path.join(folder, "queries.lua")
    with open(path, "w") as f:
        f.write("local paths = {\n%s\n}\nlocal i = 0\n" % ",\n".join('  "%s"' % p for p in paths))
        f.write("request = function()\n  i = i + 1\n  return wrk.format(\"GET\", paths[(i % #paths) + 1])\nend\n")
    return path


def run_wrk(port, script, seconds, connections, threads):
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds, "--latency",
                          "-s", script, "http://127.0.0.1:%d" % port], capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    p99_ms = float(p99.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    return rate, p99_ms, int(bad.group(1)) if bad else 0, errors.group(1) if errors else "none"


def load_note():
    with open("/proc/loadavg") as f:
        return "load average %s on %d cores" % (" ".join(f.read().split()[:3]), os.cpu_count())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=int, default=15, help="length of each wrk run (default 15)")
    parser.add_argument("--connections", type=int, default=32, help="open connections (default 32)")
    parser.add_argument("--threads", type=int, default=1, help="wrk threads (default 1)")
    parser.add_argument("--workers", type=int, default=1, help="nginx worker processes (default 1)")
    parser.add_argument("--cids", type=int, default=200, help="cids in the channel (default 200)")
    options = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="morrow-servebench-")
    python = nginx = None
    try:
        root, tree = os.path.join(scratch, "root"), os.path.join(scratch, "tree")
        installer = os.path.join(scratch, "setup.exe")
        with open(installer, "wb") as f:
            f.write(os.urandom(1 << 20))
        cids = ["gw%04d" % i if i % 4 else "渠道%04d" % i for i in range(options.cids)]
        for index, cid in enumerate(cids):
            subprocess.run([sys.executable, SERVICE, "package", "--root", root, "--cid", cid, "--version",
                            "1.0.0.%d" % index, "--installer", installer, "--name", "setup.exe"],
                           check=True, stdout=subprocess.DEVNULL)
        public = "http://127.0.0.1:1"
        subprocess.run([sys.executable, SERVICE, "publish", "--root", root, "--out", tree, "--public-url",
                        public], check=True, stdout=subprocess.DEVNULL)

        try:
            python = morrow_testsupport.ConfigService(root, fault=None, extra=["--public-url", public],
                                                      script=SERVICE, request_log=False)
        except AssertionError as failure:
            sys.exit("the Python service did not start: %s" % failure)
        python_port = python.port
        nginx = Nginx(tree, os.path.join(scratch, "nginx"), workers=options.workers)

        paths = query_paths(cids)
        for path in paths:
            bodies = [urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10).read()
                      for port in (python_port, nginx.port)]
            if bodies[0] != bodies[1] or b'"success"' not in bodies[0]:
                sys.exit("the two servers answer %s differently" % path)
        script = wrk_script(scratch, paths)

        print("serve bench: %d cids, wrk -t%d -c%d, %d s per run, nginx %d worker(s); %s"
              % (len(cids), options.threads, options.connections, options.seconds, options.workers, load_note()))
        results = {}
        for name, port in (("python serve", python_port), ("nginx, published tree", nginx.port)):
            results[name] = run_wrk(port, script, options.seconds, options.connections, options.threads)
        print("%-24s %12s %10s %8s  %s" % ("server", "queries/s", "p99 ms", "non-2xx", "socket errors"))
        for name, (rate, p99, bad, errors) in results.items():
            print("%-24s %12.0f %10.2f %8d  %s" % (name, rate, p99, bad, errors))
        python_rate, nginx_rate = results["python serve"][0], results["nginx, published tree"][0]
        print("nginx / python: %.1fx (goal >= 20x); nginx: %.0f queries/s (goal >= 10000); after: %s"
              % (nginx_rate / python_rate, nginx_rate, load_note()))
        return 1 if any(r[2] for r in results.values()) else 0
    finally:
        if nginx:
            nginx.stop()
        if python:
            python.stop()
        shutil.rmtree(scratch, True)


if __name__ == "__main__":
    sys.exit(main())
