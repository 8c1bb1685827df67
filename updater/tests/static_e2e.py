#!/usr/bin/env python3
"""End-to-end runs of the real morrow_update.exe under Wine against nginx serving a published tree.

The channel root is packaged and published with the service's own tool (publish), and Debian's
nginx serves the tree with deploy/nginx/ on a free 127.0.0.1 port; the updater asks it through
MORROW_E2E_ENDPOINT. What nginx was asked comes from its access log.

Usage: static_e2e.py --config FILE [--keep] [GROUP...]   (FILE is the e2e config.json CMake writes)
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "deploy", "nginx"))
import update_e2e as e2e  # noqa: E402
from update_e2e import CONFIG, R224, R235, R247, R253, R358, R389, r188, r225, r315  # noqa: E402
from morrow_nginx import Nginx  # noqa: E402

REQUEST = re.compile(r'"(\w+) (\S+) HTTP/[\d.]+" (\d{3}) ')


class StaticCase(e2e.Case):
    def static_channel(self, channels):
        """nginx on a published tree of channels [(cid, version)]; the clients ask it."""
        root = self.channel_root()
        tree = os.path.join(self.scratch, "tree")
        os.makedirs(tree)
        nginx = Nginx(tree, os.path.join(self.scratch, "nginx"), access_log=True)
        self.addCleanup(nginx.stop)
        for index, (cid, version) in enumerate(channels):
            self.publish(root, cid, version, file="setup%d.exe" % index)
        subprocess.run([sys.executable, CONFIG["service"], "publish", "--root", root, "--out", tree, "--public-url",
                        "http://127.0.0.1:%d" % nginx.port], check=True, stdout=subprocess.DEVNULL)
        self.endpoint = nginx.endpoint()
        self.access_seen = 0
        return nginx

    def requests_since_last(self, nginx):
        """(kind, status) of what nginx answered since the last call."""
        if not os.path.exists(nginx.access_log):
            return []
        with open(nginx.access_log, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        fresh, self.access_seen = lines[self.access_seen:], len(lines)
        requests = []
        for line in fresh:
            method, path, status = REQUEST.search(line).groups()
            kind = "query" if path.startswith("/dock-admin/api/queryCidConfig?") else \
                "package" if path.startswith("/packages/") else path
            requests.append((kind, int(status)))
        return requests


class Outcomes(StaticCase):
    def test_outcome_table(self):
        nginx = self.static_channel([("gw01", "1.0.0.1"), ("渠道01", "1.0.0.1")])
        cases = [
            # name, client (version, cid; None = no library), expected records, requests nginx saw
            ("local version current", ("1.0.0.1", "gw01"),
             [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.1"), R247, R389], [("query", 200)]),
            # The cid travels as its code page 936 bytes, percent-encoded: the reply file's name.
            ("GBK cid", ("1.0.0.1", "渠道01"),
             [r315("渠道01"), r188("1.0.0.1"), R224, r225("1.0.0.1"), R247, R389], [("query", 200)]),
            ("unknown cid", ("1.0.0.1", "gw02"),
             [r315("gw02"), r188("1.0.0.1"), R253, R389], [("query", 404)]),
            ("version library missing", None, [r315(""), r188(""), R389], []),
        ]
        for name, local, records, requests in cases:
            with self.subTest(name):
                folder = re.sub(r"\W+", "_", name)
                if local is None:
                    client = self.client(folder, dll=False)
                else:
                    client = self.client(folder, version=local[0], cid=local[1])
                code = client.run()
                seen = self.requests_since_last(nginx)
                self.assertEqual(0, code)
                self.assert_records(client, records)
                self.assertEqual([], client.update_files())
                self.assertEqual(requests, seen)


class Prompt(StaticCase, e2e.PromptDriver):
    def test_verified_package_is_offered_and_started(self):
        nginx = self.static_channel([("gw01", "1.0.0.2")])
        client = self.client()
        self.assertEqual(0, self.answer_prompt(client.start(), "yes"))
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R235, R358])
        self.assert_installer(client, 1)
        self.assertEqual(e2e.md5_upper(CONFIG["installer"]), e2e.md5_upper(client.path("update", "update_morrow.exe")))
        self.assertEqual([("query", 200), ("package", 200)], self.requests_since_last(nginx))


GROUPS = {"outcomes": Outcomes, "prompt": Prompt}


def main():
    return e2e.morrow_testsupport.run_groups(__doc__, GROUPS, CONFIG, "morrow-static-fixtures-",
                                      all_by_default=True)


if __name__ == "__main__":
    sys.exit(main())
