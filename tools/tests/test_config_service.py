#!/usr/bin/env python3
"""The configuration service against an independent cipher (the openssl command line)."""
import base64
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import morrow_testsupport  # noqa: E402

SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "morrow_config_service.py")
KEY_HEX = b"*QWM4DFTRB8kLpz!".hex()


def openssl(args, data):
    return subprocess.run(["openssl", "enc", "-aes-128-ecb", "-K", KEY_HEX] + args,
                          input=data, capture_output=True, check=True).stdout


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def make_sign(cid):
    return base64.b64encode(openssl([], b"cid=" + cid.encode())).decode()


class Service(morrow_testsupport.ConfigService):
    def __init__(self, root, *extra):
        super().__init__(root, fault=None, extra=extra, script=SERVICE, start_seconds=10)

    def get(self, path):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        connection.request("GET", path)
        response = connection.getresponse()
        length = response.getheader("Content-Length")
        try:
            body = response.read()
        except http.client.IncompleteRead as partial:
            body = partial.partial
        return response.status, length, body


class ConfigServiceTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="morrow-service-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.installer = os.path.join(self.root, "setup.bin")
        with open(self.installer, "wb") as f:
            f.write(bytes(range(256)) * 300)
        subprocess.run([sys.executable, SERVICE, "package", "--root", self.root, "--cid", "gw01",
                        "--version", "1.2.3.4", "--installer", self.installer, "--name", "setup.bin"],
                       check=True, stdout=subprocess.DEVNULL)

    def start(self, *extra):
        service = Service(self.root, *extra)
        self.addCleanup(service.stop)
        return service

    def query(self, service, cid, sign):
        return service.get("/dock-admin/api/queryCidConfig?cid=%s&sign=%s" % (cid, urllib.parse.quote(sign, safe="")))

    def decrypt_reply(self, body):
        envelope = json.loads(body)
        self.assertEqual("success", envelope["msg"])
        return json.loads(openssl(["-d"], base64.b64decode(envelope["data"])))

    def test_package_writes_upper_case_md5_record(self):
        channels = os.path.join(self.root, "channels")
        (name,) = os.listdir(channels)
        record = json.loads(read(os.path.join(channels, name)))
        expected = subprocess.run(["md5sum", self.installer], capture_output=True, text=True).stdout.split()[0]
        self.assertEqual({"cid": "gw01", "version": "1.2.3.4", "file": "setup.bin", "md5": expected.upper()}, record)

    def test_query_answers_signed_cid_and_refuses_others(self):
        service = self.start()
        good = make_sign("gw01")
        # A sign that wraps like the client's (a line feed inside) still counts.
        wrapped = good[:10] + "\n" + good[10:]
        cases = [
            # name, cid, sign, expected status, expected msg
            ("signed", "gw01", good, 200, "success"),
            ("signed with line feed", "gw01", wrapped, 200, "success"),
            ("sign of another cid", "gw01", make_sign("gw02"), 403, "sign mismatch"),
            ("sign not base64", "gw01", "%%%", 403, "sign mismatch"),
            ("unknown cid", "gw02", make_sign("gw02"), 404, None),
        ]
        for name, cid, sign, status, msg in cases:
            with self.subTest(name):
                got_status, _, body = self.query(service, cid, sign)
                self.assertEqual(status, got_status)
                if msg == "success":
                    record = self.decrypt_reply(body)
                    self.assertEqual("1.2.3.4", record["version"])
                    self.assertEqual("http://127.0.0.1:%d/packages/setup.bin" % service.port, record["url"])
                    self.assertRegex(record["md5"], "^[0-9A-F]{32}$")
                else:
                    self.assertNotEqual("success", json.loads(body).get("msg"))
        signs = [(r["cid"], r["sign_ok"]) for r in service.requests()]
        self.assertEqual([("gw01", True), ("gw01", True), ("gw01", False), ("gw01", False), ("gw02", True)], signs)

    def test_package_download_has_content_length(self):
        service = self.start()
        status, length, body = service.get("/packages/setup.bin")
        self.assertEqual((200, str(os.path.getsize(self.installer))), (status, length))
        self.assertEqual(read(self.installer, "rb"), body)
        self.assertEqual(404, service.get("/packages/missing.bin")[0])
        self.assertEqual(404, service.get("/packages/..%2Fchannels")[0])

    def test_fault_modes(self):
        size = os.path.getsize(self.installer)
        cases = [
            ("lower-md5", lambda s: self.decrypt_reply(self.query(s, "gw01", make_sign("gw01"))[2])["md5"],
             lambda md5: self.assertRegex(md5, "^[0-9a-f]{32}$")),
            ("garbage-reply", lambda s: self.query(s, "gw01", make_sign("gw01"))[2],
             lambda body: self.assertRaises(ValueError, json.loads, body)),
            ("break-download", lambda s: s.get("/packages/setup.bin"),
             lambda got: self.assertEqual((str(size), size // 2), (got[1], len(got[2])))),
        ]
        for fault, action, check in cases:
            with self.subTest(fault):
                service = Service(self.root, "--fault", fault)
                try:
                    check(action(service))
                finally:
                    service.stop()

    def test_ranges_follow_the_validator(self):
        data = read(self.installer, "rb")
        size = len(data)

        def fetch(service, headers):
            connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
            connection.request("GET", "/packages/setup.bin", headers=headers)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()

        service = self.start()
        _, whole_headers, _ = fetch(service, {})
        etag, modified = whole_headers["ETag"], whole_headers["Last-Modified"]
        self.assertRegex(etag, '^"[^"]+"$')
        # name, fault, request headers, expected status, expected first byte of the body
        cases = [
            ("range with the ETag", "none", {"Range": "bytes=1000-", "If-Range": etag}, 206, 1000),
            ("range with Last-Modified", "none", {"Range": "bytes=1000-", "If-Range": modified}, 206, 1000),
            ("range without If-Range", "none", {"Range": "bytes=5-"}, 206, 5),
            ("stale validator", "none", {"Range": "bytes=1000-", "If-Range": '"old"'}, 200, 0),
            ("range past the end", "none", {"Range": "bytes=%d-" % size, "If-Range": etag}, 200, 0),
            ("range ignored", "ignore-range", {"Range": "bytes=1000-", "If-Range": etag}, 200, 0),
            ("validator changes", "new-validator", {"Range": "bytes=1000-", "If-Range": etag}, 200, 0),
        ]
        for name, fault, headers, status, first in cases:
            with self.subTest(name):
                target = service if fault == "none" else Service(self.root, "--fault", fault)
                try:
                    got_status, got_headers, body = fetch(target, headers)
                finally:
                    if target is not service:
                        target.stop()
                self.assertEqual(status, got_status)
                self.assertEqual(data[first:], body)
                self.assertEqual(str(size - first), got_headers["Content-Length"])
                if status == 206:
                    self.assertEqual("bytes %d-%d/%d" % (first, size - 1, size), got_headers["Content-Range"])
                else:
                    self.assertNotIn("Content-Range", got_headers)


class PublisherKeyTest(unittest.TestCase):
    """keygen and package --signing-key, checked with the openssl command line."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="morrow-publisher-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.key = os.path.join(self.root, "publisher.key")

    def keygen(self):
        return subprocess.run([sys.executable, SERVICE, "keygen", "--out", self.key], capture_output=True, text=True)

    def test_keygen_writes_a_private_file_once(self):
        made = self.keygen()
        self.assertEqual(0, made.returncode, made.stderr)
        self.assertEqual(0o600, os.stat(self.key).st_mode & 0o777)
        der = subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout", "-outform", "DER"], capture_output=True,
                             check=True).stdout
        self.assertEqual(der[-32:].hex() + "\n", made.stdout, "the printed key is the file's public key")
        before = read(self.key)
        again = self.keygen()
        self.assertNotEqual(0, again.returncode)
        self.assertEqual("", again.stdout)
        self.assertEqual(before, read(self.key), "an existing key was overwritten")

    def test_signed_package_record_and_reply(self):
        self.assertEqual(0, self.keygen().returncode)
        installer = os.path.join(self.root, "setup.bin")
        with open(installer, "wb") as f:
            f.write(b"installer bytes " * 1000)
        subprocess.run([sys.executable, SERVICE, "package", "--root", self.root, "--cid", "渠道01", "--version",
                        "2.0.0.1", "--installer", installer, "--signing-key", self.key],
                       check=True, stdout=subprocess.DEVNULL)
        (name,) = os.listdir(os.path.join(self.root, "channels"))
        record = json.loads(read(os.path.join(self.root, "channels", name), "rb"))
        sha256 = subprocess.run(["sha256sum", installer], capture_output=True, text=True).stdout.split()[0]
        statement = os.path.join(self.root, "statement")
        with open(statement, "wb") as f:
            f.write(("morrow-package-v1\n渠道01\n2.0.0.1\n%s\n" % sha256).encode("utf-8"))
        signature = os.path.join(self.root, "signature")
        with open(signature, "wb") as f:
            f.write(base64.b64decode(record["signature"], validate=True))
        public = os.path.join(self.root, "public.pem")
        subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout", "-out", public], check=True)
        verified = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", public, "-rawin", "-in",
                                   statement, "-sigfile", signature], capture_output=True, text=True)
        self.assertEqual(0, verified.returncode, verified.stdout + verified.stderr)

        # serve passes the signature through, inside the encrypted record.
        service = Service(self.root)
        self.addCleanup(service.stop)
        cid = urllib.parse.quote("渠道01".encode("gbk"))
        _, _, body = service.get("/dock-admin/api/queryCidConfig?cid=%s&sign=%s" % (
            cid, urllib.parse.quote(base64.b64encode(openssl([], b"cid=" + "渠道01".encode("gbk"))).decode(), safe="")))
        reply = json.loads(openssl(["-d"], base64.b64decode(json.loads(body)["data"])))
        self.assertEqual(record["signature"], reply["signature"])


if __name__ == "__main__":
    unittest.main()
