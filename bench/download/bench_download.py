#!/usr/bin/env python3
"""CWinHttp::DownloadToFile under Wine beside a bare WinHTTP read loop and curl, from one loopback nginx.

All three read the same payload from one nginx on 127.0.0.1 (the repository's configuration for
published channels) in the same run: our DownloadToFile (download_bench.exe ours), a bare
WinHTTP read loop in the same Wine with no file logic (download_bench.exe bare), and curl -o.
Also the peak resident memory of the Wine process running our download. Then a resumed
download of the second half (DownloadToFileResuming, Range with If-Range) beside a whole
DownloadToFile from the same server.

Wine reads a socket 8 KiB at a time, each read a round trip to the Wine server process, so the
pace is set by how fast the reading thread, the Wine server and the HTTP server wake each other.
Where they wake each other across the processors of an idle virtual machine a wake-up costs a
hundred microseconds or more, and single runs of one program differed tenfold. With two
processors or more the bench therefore keeps the reading thread of every run, a Wine server of
its own (in a prefix of its own) and nginx on one processor; the rest of each Wine process, our
writer thread among it, may use any. Where it may (root), it also keeps idle processors from
sleeping while it measures, as latency benchmarks do, through /dev/cpu_dma_latency.

BENCH_VERBOSE=1 prints every run's time on stderr.
"""
import argparse
import contextlib
import filecmp
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "deploy", "nginx"))
from morrow_nginx import Nginx  # noqa: E402

VERBOSE = bool(os.environ.get("BENCH_VERBOSE"))


def mbps(size, seconds):
    return "%.1f" % (size / seconds / 1e6)


def ratio(a, b):
    return "%.3f" % (a / b)


def fields(text):
    """The "key value" lines download_bench.exe prints, as a dictionary of texts."""
    out = {}
    for line in text.replace("\r", "").splitlines():
        parts = line.split()
        if len(parts) >= 2:
            out[parts[0]] = parts[1]
    return out


class Bench:
    def __init__(self, build, size_mib, runs, work, out_dir, payload, cpu):
        self.build = build
        self.exe = os.path.join(build, "bench", "download", "download_bench.exe")
        self.wine_run = os.path.join(build, "wine-run")
        self.runs = runs
        self.work = work
        self.payload = payload
        self.bytes = os.path.getsize(payload)
        self.target = os.path.join(out_dir, "payload.bin")
        self.wtarget = "Z:" + self.target.replace("/", "\\")
        self.out_dir = out_dir
        self.size_mib = size_mib
        self.cpu = cpu
        self.url = None

    def wine(self, *args):
        """Runs download_bench.exe with `args`: its printed fields, and the Wine process's CPU
        seconds (user + system) and peak resident KiB, as /usr/bin/time would give them."""
        os.sync()
        process = subprocess.Popen([self.wine_run, self.exe] + list(args), stdout=subprocess.PIPE)
        output = process.stdout.read().decode("utf-8", "replace")
        process.stdout.close()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        return fields(output), usage.ru_utime + usage.ru_stime, usage.ru_maxrss, output

    def remove_target(self):
        with contextlib.suppress(FileNotFoundError):
            os.remove(self.target)

    def same_as_payload(self):
        return filecmp.cmp(self.target, self.payload, shallow=False)

    def whole_runs(self):
        """Our download beside the bare loop, alternating which goes first (the machine may be
        shared), then curl's runs, so that nothing else runs between the two sides."""
        bare, ours, bare_cpu, ours_cpu = [], [], [], []
        peak_own_kib = peak_tree_kib = 0

        def run_bare():
            out, cpu, _, _ = self.wine("bare", self.url)
            if out.get("bytes") != str(self.bytes):
                sys.exit("bare loop got a short body")
            bare.append(float(out["seconds"]))
            bare_cpu.append(cpu)
            if VERBOSE:
                print("bare %s s, CPU %.2f s" % (out["seconds"], cpu), file=sys.stderr)

        def run_ours():
            nonlocal peak_own_kib, peak_tree_kib
            self.remove_target()
            out, cpu, rss, text = self.wine("ours", self.url, self.wtarget)
            if out.get("bytes") != str(self.bytes):
                sys.exit("DownloadToFile failed: " + text)
            if not self.same_as_payload():
                sys.exit("downloaded file differs")
            self.remove_target()
            ours.append(float(out["seconds"]))
            ours_cpu.append(cpu)
            if VERBOSE:
                print("ours %s s, CPU %.2f s" % (out["seconds"], cpu), file=sys.stderr)
            peak_own_kib = max(peak_own_kib, int(out["peak_rss_kib"]))
            peak_tree_kib = max(peak_tree_kib, rss)

        for i in range(1, self.runs + 1):
            for run in (run_bare, run_ours) if i % 2 == 1 else (run_ours, run_bare):
                run()
        curl = [self.curl() for _ in range(self.runs)]

        print("payload: %d MiB from nginx on 127.0.0.1, best of %d runs each, written to %s"
              % (self.size_mib, self.runs, self.out_dir))
        print("DownloadToFile (Wine):        %s MB/s" % mbps(self.bytes, min(ours)))
        print("bare WinHTTP loop (Wine):     %s MB/s" % mbps(self.bytes, min(bare)))
        print("curl -o (native):             %s MB/s" % mbps(self.bytes, min(curl)))
        print("ratio DownloadToFile/bare:    %s (goal >= 0.95)" % ratio(min(bare), min(ours)))
        bare_med, ours_med = statistics.median(bare), statistics.median(ours)
        print("medians of the same runs:     DownloadToFile %s MB/s, bare %s MB/s, ratio %s"
              % (mbps(self.bytes, ours_med), mbps(self.bytes, bare_med), ratio(bare_med, ours_med)))
        print("CPU time of the Wine process: DownloadToFile %.2f s, bare %.2f s (medians, user + system)"
              % (statistics.median(ours_cpu), statistics.median(bare_cpu)))
        print("peak RSS of our download:     %d MiB (process's own peak working set), %d MiB (/usr/bin/time, "
              "wine process tree max) (goal < 24 MiB)" % (peak_own_kib // 1024, peak_tree_kib // 1024))

    def curl(self):
        os.sync()
        scratch = os.path.join(self.out_dir, "curl.bin")
        result = subprocess.run(["curl", "-s", "-o", scratch, "-w", "%{time_total}", self.url],
                                stdout=subprocess.PIPE, check=True, text=True)
        os.remove(scratch)
        return float(result.stdout)

    def resumed_runs(self):
        """The second half resumed beside the whole file, alternating, from the same server."""
        request = urllib.request.Request(self.url, headers={"Range": "bytes=0-0"})
        with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(request) as reply:
            validator = reply.headers.get("ETag")
            reply.read()
        if not validator:
            sys.exit("nginx sent no ETag")
        half = self.bytes // 2
        whole, halves, whole_cpu, half_cpu = [], [], [], []

        def run_whole():
            self.remove_target()
            out, cpu, _, text = self.wine("ours", self.url, self.wtarget)
            if out.get("bytes") != str(self.bytes):
                sys.exit("whole download failed: " + text)
            whole.append(float(out["seconds"]))
            whole_cpu.append(cpu)
            if VERBOSE:
                print("whole %s s" % out["seconds"], file=sys.stderr)
            self.remove_target()

        def run_half():
            with open(self.payload, "rb") as source, open(self.target, "wb") as target:
                target.write(source.read(half))
            out, cpu, _, text = self.wine("resume", self.url, self.wtarget, str(half), validator)
            if out.get("resumed") != "1":
                sys.exit("the download was not resumed: " + text)
            if not self.same_as_payload():
                sys.exit("resumed file differs")
            halves.append(float(out["seconds"]))
            half_cpu.append(cpu)
            if VERBOSE:
                print("half %s s" % out["seconds"], file=sys.stderr)
            self.remove_target()

        for i in range(1, self.runs + 1):
            for run in (run_whole, run_half) if i % 2 == 1 else (run_half, run_whole):
                run()
        whole_rate = self.bytes / statistics.median(whole) / 1e6
        half_rate = (self.bytes - half) / statistics.median(halves) / 1e6
        print("from the same nginx (ranges answered), medians of %d alternating runs:" % self.runs)
        print("  whole DownloadToFile:       %.1f MB/s, CPU %.2f s" % (whole_rate, statistics.median(whole_cpu)))
        print("  second half resumed:        %.1f MB/s, CPU %.2f s, ratio %s (goal: the same speed)"
              % (half_rate, statistics.median(half_cpu), ratio(half_rate, whole_rate)))


@contextlib.contextmanager
def pinned(cpu):
    """This process (and what it starts meanwhile) on one processor; nothing when `cpu` is None."""
    if cpu is None:
        yield
        return
    before = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {cpu})
    try:
        yield
    finally:
        os.sched_setaffinity(0, before)


def out_folder(work, size_mib):
    """Downloads land in memory (tmpfs) when there is room, so the disk's write-back does not set
    the pace; every run starts with no dirty pages left by the one before."""
    if os.path.isdir("/dev/shm") and shutil.disk_usage("/dev/shm").free // (1024 * 1024) > size_mib * 2 + 64:
        return tempfile.mkdtemp(prefix="downloadbench.", dir="/dev/shm")
    path = os.path.join(work, "out")
    os.makedirs(path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("size_mib", nargs="?", type=int, default=256)
    parser.add_argument("runs", nargs="?", type=int, default=9)
    args = parser.parse_args()

    os.environ["WINEPREFIX"] = os.path.join(args.build, "bench-wineprefix")
    cpus = sorted(os.sched_getaffinity(0))
    cpu = cpus[0] if len(cpus) >= 2 else None
    if cpu is not None:
        os.environ["DOWNLOAD_BENCH_CPU"] = str(cpu)  # download_bench keeps its reading thread there

    work = tempfile.mkdtemp(prefix="downloadbench.")
    out_dir = out_folder(work, args.size_mib)
    server = None
    awake = None
    try:
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "packages"))
        payload = os.path.join(tree, "packages", "payload.bin")
        with open(payload, "wb") as f:
            for _ in range(args.size_mib):
                f.write(os.urandom(1024 * 1024))

        # The bench's own Wine server, started on the reading threads' processor (the first run
        # makes the prefix), with nginx beside it.
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        with pinned(cpu):
            server = Nginx(tree, os.path.join(work, "nginx"))
            subprocess.run([os.path.join(args.build, "wine-run"), "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if os.access("/dev/cpu_dma_latency", os.W_OK):
            awake = os.open("/dev/cpu_dma_latency", os.O_WRONLY)
            os.write(awake, struct.pack("i", 0))  # held while the descriptor stays open

        bench = Bench(args.build, args.size_mib, args.runs, work, out_dir, payload, cpu)
        bench.url = "http://127.0.0.1:%d/packages/payload.bin" % server.port
        bench.whole_runs()
        bench.resumed_runs()
    finally:
        if server:
            server.stop()
        if awake is not None:
            os.close(awake)
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
        if out_dir.startswith("/dev/shm/"):
            shutil.rmtree(out_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
