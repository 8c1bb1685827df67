"""Stress: the engine raises events on two threads of its own as fast as it can for three
seconds while the host thread keeps calling operations (re-init included, which rewrites the
callback pointer). Every message must arrive whole, parse, and be counted exactly once.

    python3 test_voicelink_stress.py --wine-run BUILD/wine-run --host BUILD/voicelink/voicelink_host.exe
"""
import collections
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_voicelink_host as host  # noqa: E402

FLOOD_KINDS = ("onSpeakerLevels", "onLinkQuality", "onMixingStarted", "onTokenRequired")
FLOOD_MS = 3000


class VoicelinkStressTest(unittest.TestCase):
    def test_events_and_replies_under_load(self):
        script = ["create", "engine periodic off", "init app1", "engine flood 2 %d" % FLOOD_MS,
                  "for %d setMicVolume 5;getMixingPosition;init app1" % FLOOD_MS, "engine floodwait", "uninit",
                  "destroy"]
        code, lines, errors = host.run_host(script, timeout=240)
        self.assertEqual(code, 0, errors + "\n".join(lines[-20:]))
        self.assertEqual(host.message_problems(lines), [])

        counts = collections.Counter()
        raised = rounds = None
        for line in lines:
            name, _, text = line.partition(" ")
            if name == "flood":
                raised = int(text)
                continue
            if name == "rounds":
                rounds = int(text)
                continue
            match = host.MESSAGE.match(line)
            if not match:
                self.assertIn(line, ("create new", "init true", "uninit true", "destroy"))
                continue
            counts[name] += 1
            value = json.loads(text)
            if name == "onSpeakerLevels":
                self.assertEqual(len(value["data"]), 3, line)
                self.assertEqual([entry["uid"] for entry in value["data"]], [0, 1001, 1002], line)
        self.assertIsNotNone(raised, "no flood count printed")
        self.assertGreater(raised, 1000, "the flood hardly ran")
        self.assertEqual(sum(counts[kind] for kind in FLOOD_KINDS), raised)
        self.assertIsNotNone(rounds, "no round count printed")
        self.assertGreater(rounds, 100, "the host hardly called")
        self.assertEqual(counts["onMicVolume"], rounds)
        self.assertEqual(counts["onMixingPosition"], rounds)
        self.assertEqual(counts["onInit"], rounds + 1)
        self.assertEqual(counts["onUninit"], 1)


if __name__ == "__main__":
    host.main()
