#!/usr/bin/env python3
"""Writes Claude Code-like transcripts for the estimate benchmark.

Usage: gen_transcripts.py DIR [FILES] [REQUESTS_PER_FILE]
Defaults: 200 files of 860 requests, a tenth of them written twice as streaming writes them
(about 190,000 lines with usage, about 190 MB), timestamps in the last four hours, and some user
lines without usage between them.
"""
import datetime
import json
import os
import random
import sys


def main():
    out = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    per_file = int(sys.argv[3]) if len(sys.argv) > 3 else 860
    rng = random.Random(20250310)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(2000)] + ["caf\u00e9", "na\u00efve", "\u2192", "\"quoted\"", "back\\slash", "tab\there"]
    now = datetime.datetime.now(datetime.timezone.utc)

    def text(n):
        return " ".join(rng.choice(words) for _ in range(n))

    for f in range(files):
        project = os.path.join(out, "-home-user-project-%d" % (f % 20))
        os.makedirs(project, exist_ok=True)
        session = "%08x-0000-4000-8000-%012x" % (rng.getrandbits(32), f)
        lines = []
        for i in range(per_file):
            ts = now - datetime.timedelta(seconds=rng.randint(0, 4 * 3600))
            stamp = ts.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (ts.microsecond // 1000)
            if i % 10 == 3:
                # A user turn: no usage, so the pre-filter drops it.
                lines.append(json.dumps({
                    "parentUuid": None, "isSidechain": False, "userType": "external", "cwd": "/home/user",
                    "sessionId": session, "version": "1.0.0", "type": "user",
                    "message": {"role": "user", "content": text(20)},
                    "uuid": "%032x" % rng.getrandbits(128), "timestamp": stamp}, separators=(",", ":")))
            msg = "msg_%024x" % rng.getrandbits(96)
            req = "req_%024x" % rng.getrandbits(96)
            line = json.dumps({
                "parentUuid": "%032x" % rng.getrandbits(128), "isSidechain": False, "userType": "external",
                "cwd": "/home/user/project", "sessionId": session, "version": "1.0.0", "gitBranch": "main",
                "message": {
                    "id": msg, "type": "message", "role": "assistant", "model": "claude-sonnet",
                    "content": [{"type": "text", "text": text(rng.randint(12, 38))},
                                {"type": "tool_use", "id": "toolu_%020x" % rng.getrandbits(80), "name": "Read",
                                 "input": {"file_path": "/home/user/project/src/file%d.cpp" % i, "limit": 200}}],
                    "stop_reason": None, "stop_sequence": None,
                    "usage": {"input_tokens": rng.randint(1, 50), "cache_creation_input_tokens": rng.randint(0, 5000),
                              "cache_read_input_tokens": rng.randint(0, 90000), "output_tokens": rng.randint(1, 900),
                              "service_tier": "standard"}},
                "requestId": req, "type": "assistant", "uuid": "%032x" % rng.getrandbits(128), "timestamp": stamp},
                separators=(",", ":"), ensure_ascii=rng.random() < 0.5)
            lines.append(line)
            if i % 10 == 7:
                lines.append(line)  # the same request written twice
        with open(os.path.join(project, session + ".jsonl"), "w", encoding="utf-8") as fh:
            fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
