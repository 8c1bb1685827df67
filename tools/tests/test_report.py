#!/usr/bin/env python3
"""report: adoption per cid and day from nginx access logs, against counts known beforehand.

One log is written by Debian's nginx itself (deploy/nginx/, both log formats) while clients on
several loopback addresses query and download; the other is written by hand, for what a short
test cannot make nginx log (cut downloads, other days, rotated files, damaged lines).
"""
import csv
import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
SERVICE = os.path.join(REPO, "tools", "morrow_config_service.py")
sys.path.insert(0, os.path.join(REPO, "deploy", "nginx"))
from morrow_nginx import QUERY_PATH, Nginx, raw_get  # noqa: E402

CSV_HEADER = ["cid", "day", "queries", "clients", "downloads_started", "downloads_completed", "bytes"]
# The query text of 渠道01 in code page 936, as the updater sends it.
GBK_CID_TEXT = "%C7%FE%B5%C001"


class Root:
    """A channel root whose records are written directly: gw01 has its own installer, 渠道01
    and gw02 share one."""

    def __init__(self, scratch):
        self.path = os.path.join(scratch, "root")
        os.makedirs(os.path.join(self.path, "channels"))
        os.makedirs(os.path.join(self.path, "packages"))
        self.sizes = {"setup-a.exe": 65536, "setup-b.exe": 20000}
        for name, size in self.sizes.items():
            with open(os.path.join(self.path, "packages", name), "wb") as f:
                f.write(bytes(range(256)) * (size // 256) + b"x" * (size % 256))
        for index, (cid, file) in enumerate((("gw01", "setup-a.exe"), ("渠道01", "setup-b.exe"),
                                             ("gw02", "setup-b.exe"))):
            with open(os.path.join(self.path, "packages", file), "rb") as f:
                md5 = hashlib.md5(f.read()).hexdigest().upper()
            with open(os.path.join(self.path, "channels", "c%d.json" % index), "w", encoding="utf-8") as f:
                json.dump({"cid": cid, "version": "1.0.0.%d" % index, "file": file, "md5": md5}, f,
                          ensure_ascii=False)


def run_report(root, logs, out):
    done = subprocess.run([sys.executable, SERVICE, "report", "--root", root, "--access-log"] + logs + ["--out", out],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8", timeout=120)
    return done


def read_csv(out):
    with open(os.path.join(out, "report.csv"), encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], [[row[0], row[1]] + [int(value) for value in row[2:]] for row in rows[1:]]


class ReportCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="morrow-report-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.root = Root(self.scratch)

    def report(self, logs):
        out = os.path.join(self.scratch, "out")
        done = run_report(self.root.path, logs, out)
        self.assertEqual(0, done.returncode, done.stderr)
        header, rows = read_csv(out)
        self.assertEqual(CSV_HEADER, header)
        return done, out, rows


class FromNginx(ReportCase):
    def test_counts_of_what_nginx_logged_in_either_format(self):
        tree = os.path.join(self.scratch, "tree")
        subprocess.run([sys.executable, SERVICE, "publish", "--root", self.root.path, "--out", tree,
                        "--public-url", "http://static.example.invalid"], check=True, stdout=subprocess.DEVNULL)
        reply_size = {cid: os.path.getsize(os.path.join(tree, "replies", "c%s.json" % text))
                      for cid, text in (("gw01", "gw01"), ("渠道01", GBK_CID_TEXT), ("gw02", "gw02"))}
        a, b = self.root.sizes["setup-a.exe"], self.root.sizes["setup-b.exe"]

        def query(text):
            return "%s?cid=%s&sign=x" % (QUERY_PATH, text)

        # (client address, method, target, headers, status nginx must give)
        requests = [
            ("127.0.0.2", "GET", query("gw01"), [], 200),
            ("127.0.0.2", "GET", "/packages/setup-a.exe", [], 200),
            ("127.0.0.3", "GET", query("gw01"), [], 200),
            ("127.0.0.3", "GET", "/packages/setup-a.exe", ["Range: bytes=0-999"], 206),
            ("127.0.0.3", "GET", "/packages/setup-a.exe", ["Range: bytes=1000-"], 206),
            ("127.0.0.3", "GET", query("gw01"), [], 200),
            ("127.0.0.3", "HEAD", "/packages/setup-a.exe", [], 200),
            # The shared installer: each download goes to the cid its client asked for last.
            ("127.0.0.4", "GET", query(GBK_CID_TEXT), [], 200),
            ("127.0.0.4", "GET", "/packages/setup-b.exe", [], 200),
            ("127.0.0.5", "GET", query("gw02"), [], 200),
            ("127.0.0.5", "GET", "/packages/setup-b.exe", ["Range: bytes=-500"], 206),
            ("127.0.0.6", "GET", "/packages/setup-b.exe", [], 200),
            # Refused or not a channel's: left out.
            ("127.0.0.7", "GET", "%s?Cid=gw02&cid=gw01&sign=x" % QUERY_PATH, [], 404),
            ("127.0.0.7", "GET", query("gw09"), [], 404),
            ("127.0.0.7", "GET", "/packages/missing.exe", [], 404),
        ]
        expected = [
            # gw01: .2 whole; .3 a first range (started, not completed), then the rest.
            ["gw01", 3, 2, 3, {"morrow_combined": 2, "combined": 1}, 3 * reply_size["gw01"] + a + 1000 + (a - 1000)],
            ["gw02", 1, 1, 1, {"morrow_combined": 1, "combined": 0}, reply_size["gw02"] + 500],
            ["gw02+渠道01", 0, 0, 1, {"morrow_combined": 1, "combined": 1}, b],
            ["渠道01", 1, 1, 1, {"morrow_combined": 1, "combined": 1}, reply_size["渠道01"] + b],
        ]
        for log_format in ("morrow_combined", "combined"):
            with self.subTest(log_format):
                nginx = Nginx(tree, os.path.join(self.scratch, "nginx-" + log_format), access_log=True,
                              log_format=log_format)
                try:
                    for source, method, target, headers, status in requests:
                        self.assertEqual(status, raw_get(nginx.port, target, method=method.encode(), headers=headers,
                                                         source=source)[0], target)
                finally:
                    nginx.stop()
                with open(nginx.access_log, encoding="utf-8") as f:
                    lines = f.read().splitlines()
                self.assertEqual(len(requests), len(lines))
                # The day as nginx wrote it, in its own time zone.
                day, month, year = re.search(r"\[(\d\d)/(\w{3})/(\d{4}):", lines[0]).groups()
                month = "JanFebMarAprMayJunJulAugSepOctNovDec".index(month) // 3 + 1
                day = "%s-%02d-%s" % (year, month, day)
                done, out, rows = self.report([nginx.access_log])
                self.assertEqual([[cid, day, queries, clients, started, completed[log_format], sent]
                                  for cid, queries, clients, started, completed, sent in expected], rows)
                self.assertIn("渠道01", done.stdout)
                self.assertIn("left out 1 queries", done.stderr)
                self.assertIn("left out 1 downloads", done.stderr)


class FromLines(ReportCase):
    def test_days_cut_downloads_rotated_files_and_damaged_lines(self):
        a, b = self.root.sizes["setup-a.exe"], self.root.sizes["setup-b.exe"]

        def line(address, day, request, status, sent, range_header=None):
            text = '%s - - [%s:10:00:00 +0800] "%s HTTP/1.1" %d %d "-" "WinHTTP \\x22x\\x22 agent"' % (
                address, day, request, status, sent)
            return text + (' "%s"' % range_header if range_header is not None else "") + "\n"

        q1 = "GET %s?cid=gw01&sign=abc%%2B" % QUERY_PATH
        cases = [
            # (line, what it adds: (cid, day, queries, started, completed, bytes) or None)
            (line("10.0.0.1", "30/Nov/2026", q1, 200, 120), ("gw01", "2026-11-30", 1, 0, 0, 120)),
            (line("10.0.0.1", "30/Nov/2026", "GET /packages/setup-a.exe", 200, a), ("gw01", "2026-11-30", 0, 1, 1, a)),
            # A whole download cut off, in the combined format and in ours.
            (line("10.0.0.2", "30/Nov/2026", "GET /packages/setup-a.exe", 200, 4000),
             ("gw01", "2026-11-30", 0, 1, 0, 4000)),
            (line("10.0.0.2", "30/Nov/2026", "GET /packages/setup-a.exe", 200, 4000, "-"),
             ("gw01", "2026-11-30", 0, 1, 0, 4000)),
            # Its rest: completed; a rest cut off again, a range short of the end, several ranges.
            (line("10.0.0.2", "01/Dec/2026", "GET /packages/setup-a.exe", 206, a - 4000, "bytes=4000-"),
             ("gw01", "2026-12-01", 0, 1, 1, a - 4000)),
            (line("10.0.0.3", "01/Dec/2026", "GET /packages/setup-a.exe", 206, 100, "bytes=4000-"),
             ("gw01", "2026-12-01", 0, 1, 0, 100)),
            (line("10.0.0.3", "01/Dec/2026", "GET /packages/setup-a.exe", 206, 10, "bytes=%d-%d" % (a - 20, a - 11)),
             ("gw01", "2026-12-01", 0, 1, 0, 10)),
            (line("10.0.0.3", "01/Dec/2026", "GET /packages/setup-a.exe", 206, 300, "bytes=0-99,%d-" % (a - 200)),
             ("gw01", "2026-12-01", 0, 1, 0, 300)),
            # Not downloads: a 304, a 416, a HEAD; a query answered 404 is still a query.
            (line("10.0.0.3", "01/Dec/2026", "GET /packages/setup-a.exe", 304, 0), ("gw01", "2026-12-01", 0, 0, 0, 0)),
            (line("10.0.0.3", "01/Dec/2026", "GET /packages/setup-a.exe", 416, 0, "bytes=%d-" % a),
             ("gw01", "2026-12-01", 0, 0, 0, 0)),
            (line("10.0.0.3", "01/Dec/2026", "HEAD /packages/setup-a.exe", 200, 0), None),
            (line("10.0.0.4", "01/Dec/2026", "GET %s?cid=gw01" % QUERY_PATH, 404, 19),
             ("gw01", "2026-12-01", 1, 0, 0, 19)),
            # Queries nginx does not answer in that form, of no channel, and other paths.
            (line("10.0.0.5", "01/Dec/2026", "GET %s?sign=x&cid=gw01" % QUERY_PATH, 404, 19), None),
            (line("10.0.0.5", "01/Dec/2026", "GET %s?cid=gw01&sign=x&cid=gw02" % QUERY_PATH, 404, 19), None),
            (line("10.0.0.5", "01/Dec/2026", "GET %s?cid=gw09&sign=x" % QUERY_PATH, 404, 19), None),
            (line("10.0.0.5", "01/Dec/2026", "GET /", 404, 19), None),
            (line("10.0.0.5", "01/Dec/2026", "POST %s?cid=gw01" % QUERY_PATH, 404, 19), None),
            # The shared installer, percent-encoded in the URL, after a query of one of its cids.
            (line("10.0.0.6", "01/Dec/2026", "GET %s?cid=%s&sign=x" % (QUERY_PATH, GBK_CID_TEXT), 200, 130),
             ("渠道01", "2026-12-01", 1, 0, 0, 130)),
            (line("10.0.0.6", "01/Dec/2026", "GET /packages/setup%2Db.exe", 200, b),
             ("渠道01", "2026-12-01", 0, 1, 1, b)),
            (line("10.0.0.6", "01/Dec/2026", "GET /packages/setup-b.exe", 206, 700, "bytes=-700"),
             ("渠道01", "2026-12-01", 0, 1, 1, 700)),
            # Damaged lines.
            ("\n", None),
            ("garbage without any field\n", None),
            ('10.0.0.7 - - [99/Foo/2026:10:00:00 +0800] "GET /packages/setup-a.exe HTTP/1.1" 200 5 "-" "-"\n', None),
            ('10.0.0.7 - - [01/Dec/2026:10:00:00 +0800] "GET /packages/setup-a.exe HTTP/1.1" 200\n', None),
            ('10.0.0.7 - - [01/Dec/2026:10:00:00 +0800] "-" 400 0 "-" "-"\n', None),
            # A later day, in the rotated (gzip) file.
            (line("10.0.0.1", "03/Dec/2026", q1, 200, 120), ("gw01", "2026-12-03", 1, 0, 0, 120)),
            (line("10.0.0.8", "03/Dec/2026", q1, 200, 120), ("gw01", "2026-12-03", 1, 0, 0, 120)),
            (line("10.0.0.8", "03/Dec/2026", q1, 200, 120), ("gw01", "2026-12-03", 1, 0, 0, 120)),
        ]
        expected = {}
        clients = {}
        for text, adds in cases:
            if adds is None:
                continue
            cid, day, queries, started, completed, sent = adds
            row = expected.setdefault((cid, day), [cid, day, 0, 0, 0, 0, 0])
            row[2] += queries
            row[4] += started
            row[5] += completed
            row[6] += sent
            if queries:
                clients.setdefault((cid, day), set()).add(text.split(" ", 1)[0])
        for key, addresses in clients.items():
            expected[key][3] = len(addresses)
        plain = os.path.join(self.scratch, "access.log")
        rotated = os.path.join(self.scratch, "access.log.1.gz")
        split = len(cases) - 3
        with open(plain, "w", encoding="utf-8") as f:
            f.writelines(text for text, _ in cases[:split])
        with gzip.open(rotated, "wt", encoding="utf-8") as f:
            f.writelines(text for text, _ in cases[split:])
        done, out, rows = self.report([plain, rotated])
        self.assertEqual(sorted(expected.values()), rows)
        self.assertIn("left out 1 queries", done.stderr)
        self.assertIn("left out 4 lines", done.stderr)
        with open(os.path.join(out, "report.png"), "rb") as f:
            self.assertEqual(b"\x89PNG\r\n\x1a\n", f.read(8))
        from PIL import Image
        with Image.open(os.path.join(out, "report.png")) as image:
            self.assertEqual(("PNG", (900, 450)), (image.format, image.size))

    def test_refuses_a_missing_log_or_an_empty_root(self):
        log = os.path.join(self.scratch, "access.log")
        open(log, "w").close()
        cases = [
            ("missing log", self.root.path, [log, os.path.join(self.scratch, "nothing.log")], "no access log"),
            ("empty root", os.path.join(self.scratch, "empty"), [log], "no channel records"),
        ]
        for name, root, logs, message in cases:
            with self.subTest(name):
                out = os.path.join(self.scratch, "out-" + name.replace(" ", "-"))
                done = run_report(root, logs, out)
                self.assertNotEqual(0, done.returncode)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, "report.csv")))


if __name__ == "__main__":
    unittest.main()
