"""The channel root: what `package` fills and `serve`, `publish` and `status` read.

  channels/        one JSON file per cid, the channel record:
                   {"cid", "version", "file", "md5"} and, as the channel uses them,
                   "signature", "sha256", "size", "issued", "expires", "signature2",
                   "delegation" (signing.py) and "rollout" (an integer 0..100, absent = 100)
  packages/        the installer files the records name
  publisher_key    the channel's public key, 64 hex digits: what its signed records verify with

Records are written whole into a temporary file beside them and renamed into place, so a
reader (serve, publish) never sees half a record. load_channels skips, with a message on
stderr, a file that is not a record.

reply_record(channel, base) is the record a client gets for a channel, with its url under
`base`; serve and publish both build their replies from it, so the two answer the same bytes.
"""
import hashlib
import json
import os
import sys
import urllib.parse

from .wire import PACKAGE_PREFIX

KEY_FILE = "publisher_key"
# Members that travel from the channel record to the client, in this order, when present.
PASSED_MEMBERS = ("signature", "sha256", "size", "issued", "expires", "signature2", "delegation", "rollout")


def channel_file_name(cid):
    # A readable start of the cid, short enough for any file system (a cid may be 259 units,
    # three UTF-8 bytes each); the digest of the whole cid keeps the names apart.
    safe = "".join(ch if ch.isalnum() or ch in "-_." else "_" for ch in cid)[:64]
    return "channel_%s_%s.json" % (safe, hashlib.md5(cid.encode("utf-8")).hexdigest()[:8])


def channel_files(root):
    """(path, record) of every readable record file, in name order."""
    found = []
    folder = os.path.join(root, "channels")
    if not os.path.isdir(folder):
        return found
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".json"):
            continue
        path = os.path.join(folder, name)
        try:
            with open(path, encoding="utf-8") as f:
                record = json.load(f)
            str(record["cid"])
        except (OSError, ValueError, KeyError, TypeError) as error:
            print("skipping channel file %s: %s" % (name, error), file=sys.stderr)
            continue
        found.append((path, record))
    return found


def load_channels(root):
    return {str(record["cid"]): record for _, record in channel_files(root)}


def find_channel(root, cid):
    """(path, record) of the cid's record, or (None, None)."""
    for path, record in channel_files(root):
        if record.get("cid") == cid:
            return path, record
    return None, None


def write_json_atomically(path, value):
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=2)
        f.write("\n")
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, path)


def write_channel(root, record):
    """Writes the record of record["cid"], replacing any other record of that cid."""
    folder = os.path.join(root, "channels")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, channel_file_name(record["cid"]))
    write_json_atomically(target, record)
    for path, existing in channel_files(root):
        # One record per cid: drop an older record of the same cid under another file name.
        if existing.get("cid") == record["cid"] and os.path.abspath(path) != os.path.abspath(target):
            os.remove(path)


def file_digests(path):
    """(upper-case MD5, lower-case SHA-256, size) of a file, in one read."""
    md5, sha256, size = hashlib.md5(), hashlib.sha256(), 0
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            md5.update(chunk)
            sha256.update(chunk)
            size += len(chunk)
    return md5.hexdigest().upper(), sha256.hexdigest(), size


def file_md5(path):
    return file_digests(path)[0]


def content_name(installer, sha256):
    """The name an installer is published under: its stem and the start of its SHA-256, so a
    new release never overwrites a file a cached reply may still name."""
    stem = os.path.splitext(os.path.basename(installer))[0] or "setup"
    return "%s-%s.exe" % (stem, sha256[:12])


def valid_rollout(value):
    return type(value) is int and 0 <= value <= 100


def read_root_key(root):
    """The channel's public key as recorded in the root, or None."""
    try:
        with open(os.path.join(root, KEY_FILE), encoding="ascii") as f:
            return f.read().strip() or None
    except (OSError, UnicodeDecodeError):
        return None


def keep_root_key(root, key_hex):
    """Records the channel's public key; refuses (message) a root that already has another."""
    known = read_root_key(root)
    if known is not None and known != key_hex:
        return ("the channel root %s belongs to the key %s, not %s (remove %s to move the channel "
                "to a new key: every client must then be built with it)" % (root, known, key_hex,
                                                                             os.path.join(root, KEY_FILE)))
    if known is None:
        os.makedirs(root, exist_ok=True)
        path = os.path.join(root, KEY_FILE)
        with open(path + ".tmp", "w", encoding="ascii") as f:
            f.write(key_hex + "\n")
        os.replace(path + ".tmp", path)
    return None


def reply_record(channel, base):
    record = {
        "version": channel.get("version", ""),
        "url": base.rstrip("/") + PACKAGE_PREFIX + urllib.parse.quote(channel.get("file", "")),
        "md5": channel.get("md5", ""),
    }
    for member in PASSED_MEMBERS:
        if member in channel:
            record[member] = channel[member]
    return record
