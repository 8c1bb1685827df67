#!/usr/bin/env python3
"""publish: the static tree a web server answers the updater from, against serve's own replies."""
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

PUBLIC_URL = "http://static.example.invalid/"
# What the updater sends after "cid=": the cid's bytes in its ANSI code page (936 here), these
# bytes as they are and every other one as %XX.
KEPT = set(b"!$()*,-._0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")


def query_text(cid):
    return "".join(chr(b) if b in KEPT else "%%%02X" % b for b in cid.encode("gbk"))


def reply_path(tree, cid):
    """The tree's file for a cid: its query text in pieces of 240, each after a "c"."""
    text = query_text(cid)
    pieces = [text[i:i + 240] for i in range(0, len(text), 240)] or [""]
    return os.path.join(tree, "replies", *["c" + p for p in pieces]) + ".json"


def sign_for(cid):
    return base64.b64encode(openssl([], b"cid=" + cid.encode("gbk"))).decode()


def snapshot(tree):
    """(inode, content) of every file of the tree, by path: a rewritten file gets a new inode."""
    files = {}
    for path in glob.glob(os.path.join(tree, "**"), recursive=True):
        if os.path.isfile(path):
            files[os.path.relpath(path, tree)] = (os.stat(path).st_ino, read(path, "rb"))
    return files


class PublishTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="morrow-publish-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.root = os.path.join(self.scratch, "root")
        self.tree = os.path.join(self.scratch, "tree")

    def installer(self, name, fill):
        path = os.path.join(self.scratch, name)
        with open(path, "wb") as f:
            f.write(bytes([fill]) * 4096 + name.encode())
        return path

    def package(self, cid, version, name):
        subprocess.run([sys.executable, SERVICE, "package", "--root", self.root, "--cid", cid, "--version", version,
                        "--installer", self.installer(name, len(name)), "--name", name],
                       check=True, stdout=subprocess.DEVNULL)

    def publish(self, check=True):
        return subprocess.run([sys.executable, SERVICE, "publish", "--root", self.root, "--out", self.tree,
                               "--public-url", PUBLIC_URL], capture_output=True, text=True, check=check)

    def test_each_reply_is_serves_reply_under_the_cids_query_text(self):
        cases = [
            ("plain", "gw01"),
            ("GBK", "渠道01"),
            ("empty", ""),
            ("query characters", "a b&c/d%e#f=.."),
            ("three pieces long", "渠" * 100),
        ]
        for index, (_, cid) in enumerate(cases):
            self.package(cid, "1.0.%d.0" % index, "setup%d.exe" % index)
        self.publish()
        service = Service(self.root, "--public-url", PUBLIC_URL)
        self.addCleanup(service.stop)
        for index, (name, cid) in enumerate(cases):
            with self.subTest(name):
                body = read(reply_path(self.tree, cid), "rb")
                status, _, served = service.get("/dock-admin/api/queryCidConfig?cid=%s&sign=%s" % (
                    query_text(cid), "".join("%%%02X" % b for b in sign_for(cid).encode())))
                self.assertEqual((200, served), (status, body))
                record = json.loads(openssl(["-d"], base64.b64decode(json.loads(body)["data"])))
                self.assertEqual(("1.0.%d.0" % index, PUBLIC_URL + "packages/setup%d.exe" % index),
                                 (record["version"], record["url"]))
                self.assertEqual(read(os.path.join(self.root, "packages", "setup%d.exe" % index), "rb"),
                                 read(os.path.join(self.tree, "packages", "setup%d.exe" % index), "rb"))

    def test_republish_replaces_only_what_changed(self):
        self.package("same", "1.0.0.1", "shared.exe")
        self.package("newer", "1.0.0.1", "shared.exe")
        self.package("withdrawn", "1.0.0.1", "withdrawn.exe")
        self.publish()
        before = snapshot(self.tree)

        self.publish()
        self.assertEqual(before, snapshot(self.tree), "a republish of an unchanged root wrote files")

        self.package("newer", "1.0.0.2", "newer.exe")
        # Left by a publish that was stopped halfway.
        with open(os.path.join(self.tree, ".staging", "4242_cnewer.json"), "wb") as f:
            f.write(b'{"msg": "succ')
        for record in glob.glob(os.path.join(self.root, "channels", "*.json")):
            if json.loads(read(record))["cid"] == "withdrawn":
                os.remove(record)
        self.publish()
        after = snapshot(self.tree)

        def rel(path):
            return os.path.relpath(path, self.tree)
        kept = [rel(reply_path(self.tree, "same")), os.path.join("packages", "shared.exe"),
                # A reply cached in front of the server may still name it.
                os.path.join("packages", "withdrawn.exe")]
        for path in kept:
            self.assertEqual(before[path], after[path], path)
        newer = rel(reply_path(self.tree, "newer"))
        self.assertNotEqual(before[newer][0], after[newer][0])
        self.assertNotEqual(before[newer][1], after[newer][1])
        self.assertIn(os.path.join("packages", "newer.exe"), after)
        self.assertNotIn(rel(reply_path(self.tree, "withdrawn")), after)
        self.assertEqual([], os.listdir(os.path.join(self.tree, ".staging")))

    def test_broken_channel_root_leaves_the_tree_as_it_was(self):
        def missing_installer():
            self.package("broken", "1.0.0.2", "broken.exe")
            os.remove(os.path.join(self.root, "packages", "broken.exe"))

        def installer_changed_after_packaging():
            self.package("broken", "1.0.0.2", "broken.exe")
            with open(os.path.join(self.root, "packages", "broken.exe"), "ab") as f:
                f.write(b"tail")

        cases = [
            ("installer missing", missing_installer, "broken"),
            ("installer differs from its md5", installer_changed_after_packaging, "broken"),
            ("cid outside the code page", lambda: self.package("gw\U0001F600", "1.0.0.2", "emoji.exe"), "gw"),
            ("cid longer than a query carries", lambda: self.package("渠" * 400, "1.0.0.2", "long.exe"), "渠渠"),
        ]
        for name, breakage, mentioned in cases:
            with self.subTest(name):
                shutil.rmtree(self.root, True)
                shutil.rmtree(self.tree, True)
                self.package("gw01", "1.0.0.1", "setup.exe")
                self.publish()
                before = snapshot(self.tree)
                self.package("gw01", "1.0.0.3", "setup3.exe")
                breakage()
                result = self.publish(check=False)
                self.assertEqual(1, result.returncode)
                self.assertIn(mentioned, result.stderr)
                self.assertEqual(before, snapshot(self.tree))


if __name__ == "__main__":
    unittest.main()
