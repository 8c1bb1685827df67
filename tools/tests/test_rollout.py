#!/usr/bin/env python3
"""Staged releases on a channel root: package --rollout, rollout, halt and status, and the member
passed through serve and publish."""
import base64
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_config_service import SERVICE, Service, openssl, read  # noqa: E402
from test_publish import reply_path, sign_for, query_text, snapshot  # noqa: E402

PUBLIC_URL = "http://static.example.invalid/"


def tool(*args, check=True):
    result = subprocess.run([sys.executable, SERVICE] + list(args), capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError("%s failed: %s" % (args[0], result.stderr))
    return result


def record_of(body):
    return json.loads(openssl(["-d"], base64.b64decode(json.loads(body)["data"])))


class RolloutTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="morrow-rollout-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.root = os.path.join(self.scratch, "root")
        self.tree = os.path.join(self.scratch, "tree")
        self.installer = os.path.join(self.scratch, "setup.exe")
        with open(self.installer, "wb") as f:
            f.write(b"installer " * 410)
        self.key = os.path.join(self.scratch, "publisher.key")
        tool("keygen", "--out", self.key)
        # A signed channel without the member, and an unsigned one at 5 %.
        tool("package", "--root", self.root, "--cid", "gw01", "--version", "1.0.0.2", "--installer",
             self.installer, "--name", "signed.exe", "--signing-key", self.key)
        tool("package", "--root", self.root, "--cid", "渠道02", "--version", "2.1", "--installer", self.installer,
             "--name", "plain.exe", "--rollout", "5")

    def records(self):
        found = {}
        for path in glob.glob(os.path.join(self.root, "channels", "*.json")):
            record = json.loads(read(path, "rb"))
            found[record["cid"]] = record
        return found

    def status(self):
        return tool("status", "--root", self.root).stdout.splitlines()

    def test_rollout_halt_and_status(self):
        signed = self.records()["gw01"]
        self.assertNotIn("rollout", signed, "no --rollout, no member: every installation takes it")
        self.assertEqual(5, self.records()["渠道02"]["rollout"])
        expires = signed["expires"]
        self.assertEqual(['"gw01"  version 1.0.0.2  installer signed.exe (4100 bytes)  rollout 100%  signed v2 and v1'
                          '  expires ' + expires,
                          '"渠道02"  version 2.1  installer plain.exe (4100 bytes)  rollout 5%  unsigned'],
                         self.status())

        tool("rollout", "--root", self.root, "--cid", "gw01", "--percent", "50")
        tool("halt", "--root", self.root, "--cid", "渠道02")
        after = self.records()
        self.assertEqual(dict(signed, rollout=50), after["gw01"], "only the member changes, signatures stay")
        self.assertEqual(0, after["渠道02"]["rollout"])
        self.assertEqual(['"gw01"  version 1.0.0.2  installer signed.exe (4100 bytes)  rollout 50%  signed v2 and v1'
                          '  expires ' + expires,
                          '"渠道02"  version 2.1  installer plain.exe (4100 bytes)  rollout 0%  unsigned'],
                         self.status())
        # The signed record still verifies: publish checks it.
        tool("publish", "--root", self.root, "--out", self.tree, "--public-url", PUBLIC_URL)

        cases = [
            # name, arguments
            ("over 100", ["rollout", "--cid", "gw01", "--percent", "101"]),
            ("negative", ["rollout", "--cid", "gw01", "--percent", "-1"]),
            ("fraction", ["rollout", "--cid", "gw01", "--percent", "5.5"]),
            ("with a sign", ["rollout", "--cid", "gw01", "--percent", "50%"]),
            ("empty", ["rollout", "--cid", "gw01", "--percent", ""]),
            ("unknown cid", ["rollout", "--cid", "gw09", "--percent", "10"]),
            ("halt of an unknown cid", ["halt", "--cid", "gw09"]),
            ("package with a bad rollout", ["package", "--cid", "gw01", "--version", "9", "--installer",
                                            self.installer, "--rollout", "200"]),
        ]
        for name, arguments in cases:
            with self.subTest(name):
                result = tool(arguments[0], "--root", self.root, *arguments[1:], check=False)
                self.assertNotEqual(0, result.returncode)
                self.assertNotEqual("", result.stderr)
                self.assertEqual(after, self.records())

    def test_serve_and_publish_pass_the_member_through(self):
        service = Service(self.root, "--public-url", PUBLIC_URL)
        self.addCleanup(service.stop)

        def served(cid):
            status, _, body = service.get("/dock-admin/api/queryCidConfig?cid=%s&sign=%s" % (
                query_text(cid), "".join("%%%02X" % b for b in sign_for(cid).encode())))
            self.assertEqual(200, status)
            return body

        tool("publish", "--root", self.root, "--out", self.tree, "--public-url", PUBLIC_URL)
        before = snapshot(self.tree)
        for cid, expected in (("gw01", None), ("渠道02", 5)):
            with self.subTest(cid):
                body = read(reply_path(self.tree, cid), "rb")
                self.assertEqual(served(cid), body)
                self.assertEqual(expected, record_of(body).get("rollout"))

        tool("rollout", "--root", self.root, "--cid", "渠道02", "--percent", "60")
        self.assertEqual(60, record_of(served("渠道02"))["rollout"], "serve reads the root at each query")
        tool("publish", "--root", self.root, "--out", self.tree, "--public-url", PUBLIC_URL)
        after = snapshot(self.tree)
        changed = sorted(path for path in after if before.get(path) != after[path])
        self.assertEqual([os.path.relpath(reply_path(self.tree, "渠道02"), self.tree)], changed,
                         "a new percentage rewrites (renames into place) only its reply")
        self.assertEqual(60, record_of(read(reply_path(self.tree, "渠道02"), "rb"))["rollout"])

    def test_publish_refuses_a_malformed_member(self):
        tool("publish", "--root", self.root, "--out", self.tree, "--public-url", PUBLIC_URL)
        before = snapshot(self.tree)
        (path,) = [p for p in glob.glob(os.path.join(self.root, "channels", "*.json"))
                   if json.loads(read(p, "rb"))["cid"] == "渠道02"]
        original = json.loads(read(path, "rb"))
        for value in ("50", -1, 101, None, 5.5, True):
            with self.subTest(repr(value)):
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(dict(original, rollout=value), f, ensure_ascii=False)
                result = tool("publish", "--root", self.root, "--out", self.tree, "--public-url", PUBLIC_URL,
                              check=False)
                self.assertEqual(1, result.returncode)
                self.assertIn("rollout", result.stderr)
                self.assertEqual(before, snapshot(self.tree))


if __name__ == "__main__":
    unittest.main()
