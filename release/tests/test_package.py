#!/usr/bin/env python3
"""./run package refuses an endpoint that only a developer's machine answers, before building."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import package  # noqa: E402

PATH = "/dock-admin/api/queryCidConfig"


class EndpointTest(unittest.TestCase):
    def test_endpoints(self):
        # Columns: name, endpoint, whether it may ship.
        rows = [
            ("host name", "http://config.example.com" + PATH, True),
            ("https with a port", "https://cdn.example.com:8443" + PATH, True),
            ("public address", "http://203.0.113.7" + PATH, True),
            ("loopback address", "http://127.0.0.1:18080" + PATH, False),
            ("other loopback address", "http://127.1.2.3" + PATH, False),
            ("localhost", "http://localhost:18080" + PATH, False),
            ("localhost with a dot", "http://LOCALHOST." + PATH, False),
            ("IPv6 loopback", "http://[::1]:18080" + PATH, False),
            ("unspecified address", "http://0.0.0.0" + PATH, False),
            ("the build's placeholder", "http://config.morrow.invalid" + PATH, False),
            ("no scheme", "config.example.com" + PATH, False),
            ("ftp", "ftp://config.example.com" + PATH, False),
            ("host only", "http://config.example.com", False),
            ("credentials", "http://user:pw@config.example.com" + PATH, False),
            ("bad port", "http://config.example.com:99999" + PATH, False),
        ]
        for name, url, ships in rows:
            with self.subTest(name, url=url):
                problem = package.endpoint_problem(url)
                self.assertEqual(ships, problem is None, problem)

    def test_refused_before_anything_is_built(self):
        scratch = os.path.join(os.environ.get("TMPDIR", "/tmp"), "morrow-package-test-%d" % os.getpid())
        for name, endpoint in (("loopback", "http://127.0.0.1:18080" + PATH), ("none", "")):
            with self.subTest(name):
                env = dict(os.environ, MORROW_CONFIG_ENDPOINT=endpoint)
                done = subprocess.run([sys.executable, package.__file__, "--build", scratch], env=env,
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(2, done.returncode, done.stdout + done.stderr)
                self.assertIn("refusing the endpoint", done.stderr)
                self.assertFalse(os.path.exists(scratch), "something was built")


if __name__ == "__main__":
    unittest.main(verbosity=2)
