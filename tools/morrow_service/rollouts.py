"""Staged releases on a channel root: rollout, halt and status.

A record's "rollout" member (an integer 0..100; absent means 100) is the percentage of
installations that should take its release; each client works out from a random id of its own
whether it is among them. The member is not part of what is signed, so these commands change a
signed record without its key, and they change nothing else in it: a client still verifies the
installer it names, and the worst a changed percentage can do is give the same signed release
to more or fewer installations.

  rollout --root R --cid C --percent P   sets the member (the record is rewritten atomically)
  halt    --root R --cid C               the same as --percent 0
  status  --root R                       one line per channel (status_line)

Changes reach clients at once through `serve`, and through a static tree at the next `publish`.
"""
import json
import os
import re
import sys

from . import channels as channel_root
from . import signing


def percent(text):
    """The --percent/--rollout argument as an integer 0..100, or exits."""
    if not re.fullmatch(r"[0-9]{1,3}", text) or int(text) > 100:
        sys.exit("a rollout is a whole percentage from 0 to 100, not %r" % text)
    return int(text)


def status_line(root, record):
    """cid, version, installer name and size, rollout, whether signed, and the expiry if any."""
    file = str(record.get("file", ""))
    path = os.path.join(root, "packages", file)
    size = "%d bytes" % os.path.getsize(path) if file and os.path.isfile(path) else "missing"
    rollout = record.get("rollout", 100)
    rollout = "%d%%" % rollout if channel_root.valid_rollout(rollout) else "invalid %r" % (rollout,)
    if "signature2" in record:
        signed = "signed v2" + (" by a delegated key" if "delegation" in record else "") + (
            " and v1" if "signature" in record else "")
    elif "signature" in record:
        signed = "signed v1"
    else:
        signed = "unsigned"
    fields = [json.dumps(record.get("cid"), ensure_ascii=False), "version %s" % record.get("version"),
              "installer %s (%s)" % (file, size), "rollout %s" % rollout, signed]
    if "expires" in record:
        expires = signing.parse_time(record["expires"])
        late = " (expired)" if expires is not None and expires < signing.utc_now() else ""
        fields.append("expires %s%s" % (record["expires"], late))
    return "  ".join(fields)


def set_rollout(root, cid, value):
    path, record = channel_root.find_channel(root, cid)
    if record is None:
        sys.exit("no channel %r in %s" % (cid, root))
    record["rollout"] = value
    channel_root.write_json_atomically(path, record)
    print(status_line(root, record))


def command_rollout(options):
    set_rollout(options.root, options.cid, percent(options.percent))


def command_halt(options):
    set_rollout(options.root, options.cid, 0)


def command_status(options):
    found = channel_root.channel_files(options.root)
    if not found:
        sys.exit("no channels in %s" % options.root)
    for _, record in sorted(found, key=lambda item: str(item[1].get("cid"))):
        print(status_line(options.root, record))
