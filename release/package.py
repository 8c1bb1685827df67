#!/usr/bin/env python3
"""Builds what ships, for a real channel, into one folder (./run package calls this).

    package.py --endpoint URL [--publisher-key HEX] [--build DIR] [--out DIR]

- a Release build of morrow_update.exe and voicelink.dll (no tests) in DIR (default
  build/package) with the endpoint compiled in, and the publisher key if given;
- the binaries stripped, their debug information kept beside them in the build folder as
  *.debug for crash analysis;
- `cmake --install` into the output folder (default build/package/ship): morrow_update.exe,
  voicelink.dll and IVoicelink.h;
- then the shipped binaries' imports checked against release/windows7_imports.txt, and the
  endpoint looked up in the packaged updater.

An endpoint that only a developer's machine answers (loopback, localhost, the placeholder
*.invalid host, anything but an http or https URL with a host) is refused before anything is
built. Prints the folder, its files and sizes.
"""
import argparse
import ipaddress
import os
import shutil
import subprocess
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import pe_imports  # noqa: E402
import check_imports  # noqa: E402


def endpoint_problem(url):
    """Why url cannot be a shipped updater's endpoint, or None when it can."""
    try:
        parts = urllib.parse.urlsplit(url)
        port = parts.port
    except ValueError as e:
        return "not a URL (%s)" % e
    if parts.scheme not in ("http", "https") or not parts.hostname:
        return "not an http or https URL with a host name"
    if any(c.isspace() for c in url) or parts.username or parts.password:
        return "has spaces or credentials in it"
    host = parts.hostname.lower().rstrip(".")
    if host == "localhost" or host.endswith(".localhost") or host.endswith(".invalid"):
        return "names %s, which no user's machine can reach" % host
    try:
        address = ipaddress.ip_address(host)
    except ValueError:
        address = None
    if address is not None and (address.is_loopback or address.is_unspecified or address.is_link_local):
        return "names %s, which no user's machine can reach" % host
    if port == 0:
        return "names port 0"
    if not parts.path.endswith("/dock-admin/api/queryCidConfig"):
        return "does not end in the service's path /dock-admin/api/queryCidConfig"
    return None


def run(command):
    print("package: " + " ".join(command), flush=True)
    subprocess.run(command, check=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--endpoint", default=os.environ.get("MORROW_CONFIG_ENDPOINT", ""))
    parser.add_argument("--publisher-key", default=os.environ.get("MORROW_PUBLISHER_KEY", ""))
    parser.add_argument("--build", default=os.path.join(REPO, "build", "package"))
    parser.add_argument("--out", default=None)
    parser.add_argument("--deps", default=os.environ.get("MORROW_DEPS", "/var/cache/morrow-deps"))
    parser.add_argument("--jobs", default=os.environ.get("MORROW_BUILD_JOBS", str(os.cpu_count() or 2)))
    parser.add_argument("--check-endpoint", action="store_true",
                        help="only say whether the endpoint could ship (exit 0) or why not (exit 2)")
    args = parser.parse_args(argv)
    out = os.path.abspath(args.out or os.path.join(args.build, "ship"))

    problem = endpoint_problem(args.endpoint) if args.endpoint else \
        "none given: --endpoint URL or MORROW_CONFIG_ENDPOINT=URL"
    if problem:
        print("package: refusing the endpoint %r: %s" % (args.endpoint, problem), file=sys.stderr)
        return 2
    if args.check_endpoint:
        return 0

    run(["cmake", "-S", REPO, "-B", args.build, "-G", "Ninja",
         "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(REPO, "cmake", "mingw32.cmake"),
         "-DCMAKE_BUILD_TYPE=Release", "-DMORROW_TESTS=OFF", "-DMORROW_DEPS=" + args.deps,
         "-DMORROW_CONFIG_ENDPOINT=" + args.endpoint, "-DMORROW_PUBLISHER_KEY=" + args.publisher_key])
    run(["cmake", "--build", args.build, "-j", str(args.jobs), "--target", "morrow_update", "voicelink"])
    shutil.rmtree(out, ignore_errors=True)
    run(["cmake", "--install", args.build, "--prefix", out])

    binaries = [os.path.join(out, name) for name in ("morrow_update.exe", "voicelink.dll")]
    allowed = check_imports.read_list(os.path.join(HERE, "windows7_imports.txt"))
    for binary in binaries:
        missing = check_imports.not_on_list(pe_imports.read_imports(binary), allowed)
        if missing:
            print("package: %s imports what windows7_imports.txt does not list: %s" % (
                os.path.basename(binary), ", ".join(missing)), file=sys.stderr)
            return 1
    with open(binaries[0], "rb") as f:
        if args.endpoint.encode("utf-16-le") not in f.read():
            print("package: the endpoint is not in the packaged morrow_update.exe", file=sys.stderr)
            return 1

    total = 0
    print("package: %s" % out)
    for name in sorted(os.listdir(out)):
        size = os.path.getsize(os.path.join(out, name))
        total += size
        print("  %-20s %10d bytes" % (name, size))
    print("  %-20s %10d bytes; debug information in %s/{updater,voicelink}/*.debug" % ("in all", total, args.build))
    return 0


if __name__ == "__main__":
    sys.exit(main())
