#!/usr/bin/env python3
"""Debian's nginx with deploy/nginx/ serving a tree that publish wrote, on 127.0.0.1.

Replies and installers as a client and a cache see them, requests that try to leave the tree,
and queries that go on while the tree is republished.
"""
import base64
import hashlib
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "deploy", "nginx"))
sys.path.insert(0, os.path.join(REPO, "tools", "tests"))
from morrow_nginx import QUERY_PATH, Nginx, raw_get  # noqa: E402
from test_config_service import SERVICE, openssl  # noqa: E402
from test_publish import query_text  # noqa: E402

PUBLIC_URL = "http://static.example.invalid"
NOT_FOUND = b'{"msg":"not found"}'


def decrypt_reply(body, known={}):
    """(msg, record) of a reply; the same bytes come back often, so each is decrypted once."""
    if body not in known:
        envelope = json.loads(body)
        known[body] = envelope["msg"], json.loads(openssl(["-d"], base64.b64decode(envelope["data"])))
    return known[body]


class StaticTree:
    """A channel root whose records are written directly, and the tree publish makes of it."""

    def __init__(self, scratch):
        self.root = os.path.join(scratch, "root")
        self.tree = os.path.join(scratch, "site", "tree")
        os.makedirs(os.path.join(self.root, "channels"))
        os.makedirs(os.path.join(self.root, "packages"))

    def installer(self, name, size=4096):
        data = hashlib.sha256(name.encode()).digest() * (size // 32)
        with open(os.path.join(self.root, "packages", name), "wb") as f:
            f.write(data)
        return hashlib.md5(data).hexdigest().upper()

    def channel(self, index, cid, version, file, md5):
        with open(os.path.join(self.root, "channels", "c%d.json" % index), "w", encoding="utf-8") as f:
            json.dump({"cid": cid, "version": version, "file": file, "md5": md5}, f, ensure_ascii=False)

    def publish(self):
        subprocess.run([sys.executable, SERVICE, "publish", "--root", self.root, "--out", self.tree,
                        "--public-url", PUBLIC_URL], check=True, stdout=subprocess.DEVNULL)


class NginxCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="morrow-nginx-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.site = StaticTree(self.scratch)

    def start(self, **options):
        nginx = Nginx(self.site.tree, os.path.join(self.scratch, "nginx"), **options)
        self.addCleanup(nginx.stop)
        return nginx


class Serving(NginxCase):
    def test_replies_by_cid_whatever_the_sign(self):
        cids = [("plain", "gw01"), ("GBK", "渠道01"), ("empty", ""), ("three pieces long", "渠" * 100)]
        md5 = self.site.installer("setup.exe")
        for index, (_, cid) in enumerate(cids):
            self.site.channel(index, cid, "1.0.%d.0" % index, "setup.exe", md5)
        self.site.publish()
        nginx = self.start()
        for index, (name, cid) in enumerate(cids):
            cid_arg = "cid=" + query_text(cid)
            # The forms the updater sends, and the cid alone (what a cache that passes on only
            # the cid argument asks).
            for query in (cid_arg + "&sign=", cid_arg + "&sign=abc%2B%2F%3D%0A", cid_arg):
                with self.subTest(name, query=query):
                    status, headers, body = raw_get(nginx.port, "%s?%s" % (QUERY_PATH, query))
                    self.assertEqual(200, status)
                    msg, record = decrypt_reply(body)
                    self.assertEqual(("success", "1.0.%d.0" % index), (msg, record["version"]))
                    self.assertEqual(str(len(body)), headers.get("content-length"))
                    self.assertEqual("public, max-age=60", headers.get("cache-control"))
                    self.assertNotIn("transfer-encoding", headers)
        status, headers, body = raw_get(nginx.port, QUERY_PATH + "?cid=gw02&sign=x")
        self.assertEqual((404, "no-store", NOT_FOUND), (status, headers.get("cache-control"), body))

    def test_installer_has_length_etag_and_ranges(self):
        md5 = self.site.installer("setup.exe", 1 << 16)
        self.site.channel(0, "gw01", "1.0.0.1", "setup.exe", md5)
        self.site.publish()
        nginx = self.start()
        with open(os.path.join(self.site.root, "packages", "setup.exe"), "rb") as f:
            data = f.read()
        connection = http.client.HTTPConnection("127.0.0.1", nginx.port, timeout=10)

        def get(headers):
            connection.request("GET", "/packages/setup.exe", headers=headers)
            response = connection.getresponse()
            return response.status, response.getheader, response.read()

        status, header, body = get({})
        self.assertEqual((200, str(len(data)), data), (status, header("Content-Length"), body))
        etag = header("ETag")
        self.assertTrue(etag)
        status, header, body = get({"Range": "bytes=1000-1999"})
        self.assertEqual((206, "bytes 1000-1999/%d" % len(data), "1000", data[1000:2000]),
                         (status, header("Content-Range"), header("Content-Length"), body))
        self.assertEqual(304, get({"If-None-Match": etag})[0])
        connection.close()


class Refusals(NginxCase):
    def test_every_refusal_is_one_uncached_404_and_nothing_leaves_the_tree(self):
        md5 = self.site.installer("setup.exe")
        for index, cid in enumerate(("gw01", "gw02", "gw03")):
            self.site.channel(index, cid, "1.0.0.%d" % (index + 1), "setup.exe", md5)
        self.site.publish()
        # Files a wrong mapping would hand out: beside the tree, above it, and inside it but
        # outside what is served.
        outside = os.path.join(self.scratch, "outside")
        os.makedirs(outside)
        secrets = [os.path.join(self.scratch, "escape.json"), os.path.join(self.scratch, "site", "escape.json"),
                   os.path.join(self.site.tree, "escape.json"), os.path.join(self.site.tree, "replies", "escape.json"),
                   os.path.join(self.site.tree, ".staging", "escape.json"), os.path.join(outside, "escape.json")]
        for path in secrets:
            with open(path, "wb") as f:
                f.write(b'{"msg":"success","data":"SECRET"}')
        # Links planted in the tree: to a file and a folder outside it, and one that stays inside.
        packages, replies = os.path.join(self.site.tree, "packages"), os.path.join(self.site.tree, "replies")
        os.symlink(os.path.join(outside, "escape.json"), os.path.join(packages, "link.exe"))
        os.symlink(outside, os.path.join(packages, "linked-folder"))
        os.symlink(os.path.join(packages, "setup.exe"), os.path.join(packages, "inner-link.exe"))
        os.symlink(os.path.join(outside, "escape.json"), os.path.join(replies, "clinked.json"))
        nginx = self.start()
        long_valid = "A" * 2161
        escapes = [
            ("raw ../", "cid=../escape"),
            ("raw ../../", "cid=../../escape"),
            ("raw ../ after a piece", "cid=%s/../../escape" % ("A" * 240)),
            ("encoded ../", "cid=..%2Fescape"),
            ("encoded ../../ in capitals", "cid=%2E%2E%2F%2E%2E%2Fescape"),
            ("encoded ../ in small letters", "cid=%2e%2e%2fescape"),
            ("double encoded ../", "cid=%252E%252E%252Fescape"),
            ("backslash", "cid=..%5Cescape"),
            ("raw backslash", "cid=..\\escape"),
            ("absolute path", "cid=/etc/passwd"),
            ("encoded absolute path", "cid=%2Fetc%2Fpasswd"),
            ("encoded NUL", "cid=gw01%00"),
            ("encoded NUL alone", "cid=%00"),
            ("raw NUL", "cid=gw01\x00../escape"),
            ("broken escape", "cid=gw01%2"),
            ("over-long cid", "cid=" + long_valid),
            ("cid longer than nginx's buffers", "cid=" + "A" * 9000),
            ("cid that is only dots", "cid=.."),
            ("reply that is a link out of the tree", "cid=linked"),
            ("unknown cid", "cid=gw04"),
        ]
        # Queries a cache in front might key differently from nginx: only the form the updater
        # writes is answered.
        forms = [
            ("cid key in capitals before the real one", "Cid=gw02&cid=gw01&sign=x"),
            ("cid key in capitals after the real one", "cid=gw01&CID=gw02&sign=x"),
            ("cid given twice", "cid=gw01&cid=gw02&sign=x"),
            ("second cid naming nothing", "cid=gw03&cid=zz&sign=x"),
            ("second cid after the sign", "cid=gw01&sign=x&cid=gw02"),
            ("percent-encoded key before the real one", "c%69d=gw02&cid=gw01&sign=x"),
            ("percent-encoded key after the real one", "cid=gw01&%63id=gw02&sign=x"),
            ("percent-encoded key alone", "%63%69%64=gw01&sign=x"),
            ("cid key in capitals alone", "CID=gw01&sign=x"),
            ("no cid", "cids=gw01&sign=x"),
            ("sign before cid", "sign=x&cid=gw01"),
            ("another argument", "cid=gw01&sign=x&v=1"),
            ("sign given twice", "cid=gw01&sign=x&sign=y"),
            ("empty argument", "cid=gw01&&sign=x"),
            ("sign not spelt as the updater spells it", "cid=gw01&sign=a+b"),
            ("escape in small letters in the sign", "cid=gw01&sign=%2b"),
        ]
        paths = [
            ("no query", QUERY_PATH),
            ("empty query", QUERY_PATH + "?"),
            ("endpoint with a doubled slash", "/dock-admin//api/queryCidConfig?cid=gw01&sign=x"),
            ("endpoint with an encoded letter", "/dock-admin/api/queryCid%43onfig?cid=gw01&sign=x"),
            ("endpoint with ./", "/dock-admin/api/./queryCidConfig?cid=gw01&sign=x"),
            ("endpoint with a trailing slash", QUERY_PATH + "/?cid=gw01&sign=x"),
            ("path ../ out of the endpoint", "/dock-admin/api/../../escape.json"),
            ("path ../ out of packages", "/packages/../escape.json"),
            ("path encoded ../ out of packages", "/packages/%2E%2E/%2E%2E/escape.json"),
            ("path absolute", "/packages//etc/passwd"),
            ("reply file asked for by path", "/replies/cgw01.json"),
            ("staging folder", "/.staging/escape.json"),
            ("missing installer", "/packages/missing.exe"),
            ("packages folder", "/packages/"),
            ("packages folder without its slash", "/packages"),
            ("replies folder", "/replies/"),
            ("root of the tree", "/"),
            ("installer that is a link out of the tree", "/packages/link.exe"),
            ("folder that is a link out of the tree", "/packages/linked-folder/escape.json"),
            ("installer that is a link inside the tree", "/packages/inner-link.exe"),
        ]
        good_query = QUERY_PATH + "?cid=gw01&sign=x"
        methods = [
            ("POST of a query", "POST", good_query),
            ("TRACE of a query", "TRACE", good_query),
            ("PUT of an installer", "PUT", "/packages/setup.exe"),
            ("DELETE of an installer", "DELETE", "/packages/setup.exe"),
            ("OPTIONS of an installer", "OPTIONS", "/packages/setup.exe"),
            ("unknown method", "FETCH", "/packages/setup.exe"),
        ]
        targets = ([(name, "GET", "%s?%s&sign=x" % (QUERY_PATH, query)) for name, query in escapes] +
                   [(name, "GET", "%s?%s" % (QUERY_PATH, query)) for name, query in forms] +
                   [(name, "GET", target) for name, target in paths] + methods)
        for name, method, target in targets:
            with self.subTest(name):
                status, headers, body = raw_get(nginx.port, target, method=method.encode())
                self.assertEqual((404, NOT_FOUND, "no-store", "application/json; charset=utf-8"),
                                 (status, body, headers.get("cache-control"), headers.get("content-type")))
        # The same server still answers the updater's query and the installer, HEAD included.
        status, _, body = raw_get(nginx.port, good_query)
        msg, record = decrypt_reply(body)
        self.assertEqual((200, "success", "1.0.0.1"), (status, msg, record["version"]))
        for method in (b"GET", b"HEAD"):
            status, headers, _ = raw_get(nginx.port, "/packages/setup.exe", method=method)
            self.assertEqual((200, "4096"), (status, headers.get("content-length")))


class Republish(NginxCase):
    def test_queries_during_republish_see_old_or_new_reply_and_its_installer(self):
        cids = ["gw%02d" % i for i in range(40)] + ["渠道%02d" % i for i in range(10)]
        rounds = 6
        digests = {}

        def publish_round(number):
            name = "setup-%d.exe" % number
            digests[name] = self.site.installer(name)
            for index, cid in enumerate(cids):
                self.site.channel(index, cid, "1.0.0.%d" % number, name, digests[name])
            self.site.publish()

        publish_round(1)
        nginx = self.start()
        stop = threading.Event()
        seen, problems = set(), []

        def query_loop(offset):
            connection = http.client.HTTPConnection("127.0.0.1", nginx.port, timeout=10)
            deadline = time.monotonic() + 120
            turn = offset
            while not stop.is_set() and time.monotonic() < deadline and len(problems) < 5:
                cid = cids[turn % len(cids)]
                turn += 1
                connection.request("GET", "%s?cid=%s&sign=x" % (QUERY_PATH, query_text(cid)))
                response = connection.getresponse()
                body = response.read()
                try:
                    msg, record = decrypt_reply(body)
                    installer = record["url"][len(PUBLIC_URL + "/packages/"):]
                    ok = (response.status, msg, record["md5"]) == (200, "success", digests.get(installer))
                except (ValueError, KeyError, subprocess.CalledProcessError):
                    ok, record, installer = False, None, None
                if not ok:
                    problems.append((cid, response.status, body[:80]))
                    continue
                seen.add(record["version"])
                # Installers go in place before the replies that name them.
                connection.request("HEAD", "/packages/" + installer)
                head = connection.getresponse()
                head.read()
                if head.status != 200:
                    problems.append((cid, installer, head.status))
            connection.close()

        threads = [threading.Thread(target=query_loop, args=(n * 7,)) for n in range(2)]
        for thread in threads:
            thread.start()
        try:
            for number in range(2, rounds + 1):
                publish_round(number)
            # Let the loops see the last round too before they stop.
            deadline = time.monotonic() + 30
            while "1.0.0.%d" % rounds not in seen and time.monotonic() < deadline and not problems:
                time.sleep(0.05)
        finally:
            stop.set()
            for thread in threads:
                thread.join(60)
        self.assertEqual([], problems)
        # The loops ran across the republishing: they saw more than one round, the last among them.
        self.assertIn("1.0.0.%d" % rounds, seen)
        self.assertGreater(len(seen), 1)


if __name__ == "__main__":
    unittest.main()
