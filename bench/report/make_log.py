#!/usr/bin/env python3
"""A channel root and an nginx access log of a staged release, for the report bench and the
example chart in docs/.

  make_log.py --out DIR [--lines N] [--seed S]

Writes DIR/root (three channels; their installers are sparse files of the real sizes) and
DIR/access.log: N lines (default 1,000,000) in the morrow_combined format over 14 days. Every
client asks once per start, on most days once, on some twice; a client takes the new release when its rollout
reaches it (5 % for three days, 25 % for four, then all), and one download in six is cut off
and resumed with a range at the next start. A few lines are neither queries nor installers.
The same seed gives the same files.
"""
import argparse
import datetime
import hashlib
import json
import os
import random

CHANNELS = [  # (cid, query text, installer, size, clients)
    ("gw01", "gw01", "setup-gw01-3f2a9c1b7d04.exe", 48_000_000, 33000),
    ("gw02", "gw02", "setup-gw02-81be44c0a9d2.exe", 52_500_000, 13200),
    ("渠道01", "%C7%FE%B5%C001", "setup-cn01-c07d1e9a2b55.exe", 47_250_000, 20000),
]
QUERY = "/dock-admin/api/queryCidConfig?cid=%s&sign=%s"
DAYS = 14
MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")
FIRST_DAY = datetime.date(2026, 11, 23)


def rollout_on(day):
    return 5 if day < 3 else 25 if day < 7 else 100


def write_root(root):
    os.makedirs(os.path.join(root, "channels"), exist_ok=True)
    os.makedirs(os.path.join(root, "packages"), exist_ok=True)
    for index, (cid, _, file, size, _) in enumerate(CHANNELS):
        with open(os.path.join(root, "packages", file), "wb") as f:
            f.truncate(size)
        record = {"cid": cid, "version": "2.4.0.0", "file": file, "md5": hashlib.md5(file.encode()).hexdigest().upper()}
        with open(os.path.join(root, "channels", "c%d.json" % index), "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)


def events(rng, lines):
    """(seconds since the first day, address, the line after its time) in time order, until
    `lines` of them."""
    clients = []
    for index, (cid, text, file, size, count) in enumerate(CHANNELS):
        sign = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") for _ in range(20))
        for n in range(count):
            address = "10.%d.%d.%d" % (index * 64 + n // 65536, n // 256 % 256, n % 256)
            # bucket: where the client stands in the rollout; state: 0 old, 1 cut off, 2 updated
            clients.append([address, text, sign, file, size, rng.randrange(100), 0, 0])
    produced = 0
    for day in range(DAYS):
        today = []
        for client in clients:
            if rng.random() > 0.85:
                continue
            moment = day * 86400 + rng.randrange(86400)
            address, text, sign, file, size, bucket, state, offset = client
            query = '"GET %s HTTP/1.1" 200 %d "-" "-" "-"' % (QUERY % (text, sign), 150 + len(text))
            if rng.random() < 0.25:
                # A second start that day: one more query, nothing else.
                today.append((day * 86400 + rng.randrange(86400), address, query))
            today.append((moment, address, query))
            if state == 2 or bucket >= rollout_on(day):
                continue
            moment += 2
            if state == 1:
                today.append((moment, address, '"GET /packages/%s HTTP/1.1" 206 %d "-" "-" "bytes=%d-"' % (
                    file, size - offset, offset)))
                client[6] = 2
            elif rng.random() < 1 / 6:
                offset = rng.randrange(1, size)
                today.append((moment, address, '"GET /packages/%s HTTP/1.1" 200 %d "-" "-" "-"' % (file, offset)))
                client[6], client[7] = 1, offset
            else:
                today.append((moment, address, '"GET /packages/%s HTTP/1.1" 200 %d "-" "-" "-"' % (file, size)))
                client[6] = 2
            if rng.random() < 0.01:
                today.append((moment + 1, address, '"GET /favicon.ico HTTP/1.1" 404 19 "-" "Mozilla/5.0" "-"'))
        today.sort()
        for event in today:
            yield event
            produced += 1
            if produced == lines:
                return
    while produced < lines:
        # Past the last day: the same clients keep asking on a quiet fifteenth day.
        client = clients[produced % len(clients)]
        yield (DAYS * 86400 + produced % 86400, client[0],
               '"GET %s HTTP/1.1" 200 %d "-" "-" "-"' % (QUERY % (client[1], client[2]), 150 + len(client[1])))
        produced += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=21)
    options = parser.parse_args()
    rng = random.Random(options.seed)
    write_root(os.path.join(options.out, "root"))
    start = datetime.datetime.combine(FIRST_DAY, datetime.time())
    stamps = {}
    with open(os.path.join(options.out, "access.log"), "w", encoding="utf-8", newline="\n") as f:
        for moment, address, rest in events(rng, options.lines):
            stamp = stamps.get(moment)
            if stamp is None:
                at = start + datetime.timedelta(seconds=moment)
                stamp = stamps[moment] = "%02d/%s/%d:%s +0800" % (at.day, MONTHS[at.month - 1], at.year,
                                                                  at.strftime("%H:%M:%S"))
            f.write("%s - - [%s] %s\n" % (address, stamp, rest))


if __name__ == "__main__":
    main()
