#!/usr/bin/env python3
"""Signed channels from the publisher's side: package, delegate and resign write records that an
independent check (python3-cryptography and the record format, not the tool's own code)
verifies; package and publish refuse what a signed client would refuse."""
import base64
import datetime
import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
SERVICE = os.path.join(HERE, "..", "morrow_config_service.py")
TIME = "%Y-%m-%dT%H:%M:%SZ"
V2_MEMBERS = {"sha256", "size", "issued", "expires", "signature2"}


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def tool(*args, check=True):
    result = subprocess.run([sys.executable, SERVICE] + list(args), capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError("%s failed: %s" % (args[0], result.stderr))
    return result


def public_of(key_file):
    key = serialization.load_pem_private_key(read(key_file, "rb"), password=None)
    return key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw).hex()


def sign_with(key_file, text):
    key = serialization.load_pem_private_key(read(key_file, "rb"), password=None)
    return base64.b64encode(key.sign(text.encode("utf-8"))).decode()


def verifies(public_hex, signature, text):
    try:
        ed25519.Ed25519PublicKey.from_public_bytes(bytes.fromhex(public_hex)).verify(
            base64.b64decode(signature, validate=True), text.encode("utf-8"))
        return True
    except Exception:  # noqa: BLE001 - any failure is "does not verify"
        return False


def statement_v2(r):
    return "morrow-package-v2\n%s\n%s\n%s\n%d\n%s\n%s\n" % (r["cid"], r["version"], r["sha256"], r["size"],
                                                            r["issued"], r["expires"])


def when(text):
    return datetime.datetime.strptime(text, TIME).replace(tzinfo=datetime.timezone.utc)


def utc(days=0):
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=days)
    return moment.strftime(TIME)


class SignedChannel(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="morrow-signing-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.root = os.path.join(self.scratch, "root")
        self.tree = os.path.join(self.scratch, "tree")
        self.installer = os.path.join(self.scratch, "setup.exe")
        with open(self.installer, "wb") as f:
            f.write(b"MZ installer " * 700)
        self.data = read(self.installer, "rb")
        self.sha256 = hashlib.sha256(self.data).hexdigest()
        self.root_key, self.online_key = self.key("root.key"), self.key("online.key")

    def key(self, name):
        path = os.path.join(self.scratch, name)
        made = tool("keygen", "--out", path)
        self.assertEqual(public_of(path), made.stdout.strip())
        return path

    def package(self, *extra, cid="gw01", version="2.0.0.1", check=True):
        return tool("package", "--root", self.root, "--cid", cid, "--version", version, "--installer",
                    self.installer, *extra, check=check)

    def record(self, cid="gw01"):
        for path in glob.glob(os.path.join(self.root, "channels", "*.json")):
            record = json.loads(read(path, "rb"))
            if record["cid"] == cid:
                return path, record
        self.fail("no record of %r" % cid)

    def delegation(self, days=20):
        out = os.path.join(self.scratch, "delegation.json")
        made = tool("delegate", "--root-key", self.root_key, "--key", public_of(self.online_key),
                    "--expires-days", str(days), "--out", out)
        self.assertEqual(json.loads(made.stdout), json.loads(read(out)))
        return out

    def assert_v2(self, record, signer, days):
        self.assertTrue(V2_MEMBERS <= set(record), record)
        self.assertEqual((self.sha256, len(self.data)), (record["sha256"], record["size"]))
        self.assertEqual(datetime.timedelta(days=days), when(record["expires"]) - when(record["issued"]))
        self.assertLess(abs(when(record["issued"]) - datetime.datetime.now(datetime.timezone.utc)),
                        datetime.timedelta(minutes=5))
        self.assertTrue(verifies(signer, record["signature2"], statement_v2(record)), record)


class PackageSigningTest(SignedChannel):
    def test_root_key_signs_both_versions_and_is_kept_in_the_root(self):
        self.package("--signing-key", self.root_key, "--expires-days", "10")
        _, record = self.record()
        root_public = public_of(self.root_key)
        self.assert_v2(record, root_public, 10)
        self.assertTrue(verifies(root_public, record["signature"],
                                 "morrow-package-v1\ngw01\n2.0.0.1\n%s\n" % self.sha256))
        self.assertNotIn("delegation", record)
        self.assertEqual(root_public + "\n", read(os.path.join(self.root, "publisher_key")))

    def test_installer_names(self):
        cases = [
            # name, extra arguments, expected file name
            ("content name", [], "setup-%s.exe" % self.sha256[:12]),
            ("content name, signed", ["--signing-key", self.root_key], "setup-%s.exe" % self.sha256[:12]),
            ("given name", ["--name", "setup.exe"], "setup.exe"),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                shutil.rmtree(self.root, True)
                self.package(*extra)
                _, record = self.record()
                self.assertEqual(expected, record["file"])
                self.assertEqual([expected], os.listdir(os.path.join(self.root, "packages")))
                self.assertEqual(self.data, read(os.path.join(self.root, "packages", expected), "rb"))

    def test_delegated_key_signs_version_2_only(self):
        delegation = self.delegation(days=20)
        made = json.loads(read(delegation))
        self.assertEqual(public_of(self.root_key), made["root_key"])
        self.assertLess(abs(when(made["expires"]) - when(utc(20))), datetime.timedelta(minutes=5))
        self.assertTrue(verifies(public_of(self.root_key), made["signature"],
                                 "morrow-delegation-v1\n%s\n%s\n" % (made["key"], made["expires"])))

        self.package("--signing-key", self.online_key, "--delegation", delegation)
        _, record = self.record()
        self.assert_v2(record, public_of(self.online_key), 30)
        self.assertEqual({m: made[m] for m in ("key", "expires", "signature")}, record["delegation"])
        self.assertNotIn("signature", record, "an old client knows only the root key")
        self.assertEqual(public_of(self.root_key) + "\n", read(os.path.join(self.root, "publisher_key")))

    def test_resign_renews_every_record(self):
        self.package("--signing-key", self.root_key)
        self.package("--name", "plain.exe", cid="渠道02", version="1.0")
        path, old = self.record()
        # A month-old record, about to expire, with a member resign leaves alone.
        old.update(issued=utc(-29), expires=utc(1), rollout=40)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(old, f, ensure_ascii=False)
        cases = [
            # name, arguments, the signer of signature2, whether the record carries a delegation
            ("by the root key", ["--signing-key", self.root_key, "--expires-days", "7"], self.root_key, False),
            ("by a delegated key", ["--signing-key", self.online_key, "--delegation", self.delegation(),
                                    "--expires-days", "7"], self.online_key, True),
        ]
        for name, arguments, signer, delegated in cases:
            with self.subTest(name):
                tool("resign", "--root", self.root, *arguments)
                for cid in ("gw01", "渠道02"):
                    _, record = self.record(cid)
                    self.assert_v2(record, public_of(signer), 7)
                    self.assertEqual(delegated, "delegation" in record)
                    # The root's version 1 signature names no time: it stays for old clients.
                    sha256 = record["sha256"]
                    self.assertTrue(verifies(public_of(self.root_key), record["signature"],
                                             "morrow-package-v1\n%s\n%s\n%s\n" % (cid, record["version"], sha256)))
                self.assertEqual(40, self.record()[1]["rollout"], "resign keeps the other members")
                tool("publish", "--root", self.root, "--out", self.tree, "--public-url", "http://x")

    def test_refusals_leave_the_root_alone(self):
        expired = os.path.join(self.scratch, "expired.json")
        online = public_of(self.online_key)
        with open(expired, "w") as f:
            past = utc(-1)
            json.dump({"key": online, "expires": past, "root_key": public_of(self.root_key),
                       "signature": sign_with(self.root_key, "morrow-delegation-v1\n%s\n%s\n" % (online, past))}, f)
        stranger = os.path.join(self.scratch, "stranger.json")
        with open(stranger, "w") as f:
            json.dump(dict(json.loads(read(self.delegation())), key=public_of(self.key("other.key"))), f)
        signed = ["--signing-key", self.root_key]
        cases = [
            # name, package arguments, cid, version, a word of the message
            ("line feed in the cid", signed, "a\n1", "2", "control"),
            ("line feed in the version", signed, "a", "1\n2", "control"),
            ("tab in the version", signed, "gw01", "1\t2", "control"),
            ("line separator in the cid", signed, "gw\u202801", "1", "control"),
            ("expired delegation", ["--signing-key", self.online_key, "--delegation", expired], "gw01", "2", "expired"),
            ("delegation of another key", ["--signing-key", self.online_key, "--delegation", stranger], "gw01", "2",
             "not signed"),
            ("delegated key without its delegation", ["--signing-key", self.online_key], "gw01", "2", "belongs to"),
            ("delegation without a key", ["--delegation", expired], "gw01", "2", "--signing-key"),
        ]
        self.package(*signed, "--name", "first.exe", version="1.0")
        before = {path: read(path, "rb") for path in glob.glob(os.path.join(self.root, "**"), recursive=True)
                  if os.path.isfile(path)}
        for name, arguments, cid, version, word in cases:
            with self.subTest(name):
                result = self.package(*arguments, "--name", "second.exe", cid=cid, version=version, check=False)
                self.assertNotEqual(0, result.returncode)
                self.assertIn(word, result.stderr)
                after = {path: read(path, "rb") for path in glob.glob(os.path.join(self.root, "**"), recursive=True)
                         if os.path.isfile(path)}
                self.assertEqual(before, after)
        # The same cid and version are signed once they hold no control character.
        self.package(*signed, cid="a 1", version="2")


class PublishVerifiesTest(SignedChannel):
    def publish(self, *extra, check=False):
        return tool("publish", "--root", self.root, "--out", self.tree, "--public-url", "http://x", *extra,
                    check=check)

    def snapshot(self):
        return {path: (os.stat(path).st_ino, read(path, "rb"))
                for path in glob.glob(os.path.join(self.tree, "**"), recursive=True) if os.path.isfile(path)}

    def test_edited_signed_records_are_refused(self):
        other = self.key("other.key")
        past = utc(-1)

        def expired(record):
            record.update(issued=utc(-31), expires=past)
            record["signature2"] = sign_with(self.root_key, statement_v2(record))

        def signed_by_other(record):
            record["signature2"] = sign_with(other, statement_v2(record))

        cases = [
            # name, edit of the signed record (or of the root), publish arguments, a word of the message
            ("version", lambda r: r.update(version="9.0.0.0"), [], "signature2"),
            ("sha256 and file", lambda r: r.update(sha256="0" * 64), [], "signature2"),
            ("size", lambda r: r.update(size=r["size"] + 1), [], "signature2"),
            ("expiry moved", lambda r: r.update(expires=utc(300)), [], "signature2"),
            ("issued moved", lambda r: r.update(issued=utc(-2)), [], "signature2"),
            ("signature2 by another key", signed_by_other, [], "signature2"),
            ("signature2 missing", lambda r: r.pop("signature2") and r.pop("signature"), [], None),
            ("version 1 signature of another version",
             lambda r: r.update(signature=sign_with(self.root_key, "morrow-package-v1\ngw01\n9\n%s\n" % r["sha256"])),
             [], "version 1"),
            ("size as a text", lambda r: r.update(size=str(r["size"])), [], "size"),
            ("size as a fraction", lambda r: r.update(size=r["size"] + 0.5), [], "size"),
            ("upper-case sha256", lambda r: r.update(sha256=r["sha256"].upper()), [], "sha256"),
            ("expired", expired, [], "expired"),
            ("delegation added", lambda r: r.update(delegation=json.loads(read(self.delegation()))), [], "signature2"),
            ("verified with another key", lambda r: None, ["--verify-key", public_of(other)], "signature2"),
            ("no key to verify with", lambda r: os.remove(os.path.join(self.root, "publisher_key")), [], "no key"),
        ]
        self.package("--signing-key", self.root_key)
        self.publish(check=True)
        pristine = os.path.join(self.scratch, "pristine")
        shutil.copytree(self.root, os.path.join(pristine, "root"))
        shutil.copytree(self.tree, os.path.join(pristine, "tree"))
        for name, edit, extra, word in cases:
            with self.subTest(name):
                for folder, kept in ((self.root, "root"), (self.tree, "tree")):
                    shutil.rmtree(folder, True)
                    shutil.copytree(os.path.join(pristine, kept), folder)
                before = self.snapshot()
                path, record = self.record()
                edit(record)
                if word is None:
                    # Every member gone: an unsigned record, published as such.
                    with open(path, "w") as f:
                        json.dump(record, f)
                    self.assertEqual(0, self.publish().returncode)
                    continue
                with open(path, "w") as f:
                    json.dump(record, f)
                result = self.publish(*extra)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn("gw01", result.stderr)
                self.assertIn(word, result.stderr)
                self.assertEqual(before, self.snapshot())

    def test_unsigned_members_may_change(self):
        self.package("--signing-key", self.root_key)
        path, record = self.record()
        record["rollout"] = 5
        with open(path, "w") as f:
            json.dump(record, f)
        result = self.publish()
        self.assertEqual(0, result.returncode, result.stderr)

    def test_delegated_record_verifies_with_the_root_key(self):
        self.package("--signing-key", self.online_key, "--delegation", self.delegation())
        self.assertEqual(0, self.publish().returncode)
        self.assertEqual(1, self.publish("--verify-key", public_of(self.online_key)).returncode,
                         "a delegated key is not the channel's key")

    def test_installer_is_checked_once_copied(self):
        from morrow_service import cli, publish
        self.package("--signing-key", self.root_key, "--name", "one.exe")
        self.publish(check=True)
        before = self.snapshot()
        self.package("--signing-key", self.root_key, "--name", "two.exe", version="2.0.0.2")

        def damaged_copy(source, out):
            out.write(read(source, "rb")[:-1] + b"!")

        with mock.patch.object(publish, "copy_file", damaged_copy), self.assertRaises(SystemExit) as stopped:
            cli.main(["publish", "--root", self.root, "--out", self.tree, "--public-url", "http://x"])
        self.assertIn("two.exe", str(stopped.exception.code))
        self.assertEqual(before, self.snapshot())
        self.assertEqual([], os.listdir(os.path.join(self.tree, ".staging")))


if __name__ == "__main__":
    unittest.main()
