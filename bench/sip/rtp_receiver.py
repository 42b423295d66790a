#!/usr/bin/env python3
"""Receives the RTP of many calls on one UDP port for a while and reports, per stream (SSRC)
and over all: packets, loss (from the sequence numbers) and the jitter of the arrival times
against the 20 ms pace (|gap - 20 ms|, p50 / p99 / max over all gaps)."""
import socket
import struct
import sys
import time

port = int(sys.argv[1])
seconds = float(sys.argv[2])
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
sock.bind(("127.0.0.1", port))
sock.settimeout(0.2)
streams = {}
end = time.monotonic() + seconds
while time.monotonic() < end:
    try:
        data = sock.recv(2048)
    except socket.timeout:
        continue
    now = time.monotonic()
    if len(data) < 12:
        continue
    seq, = struct.unpack("!H", data[2:4])
    ssrc, = struct.unpack("!I", data[8:12])
    s = streams.setdefault(ssrc, {"first": seq, "last": seq, "count": 0, "times": []})
    s["count"] += 1
    s["last"] = seq
    s["times"].append(now)
gaps = []
received = expected = 0
for s in streams.values():
    received += s["count"]
    expected += ((s["last"] - s["first"]) & 0xFFFF) + 1
    t = s["times"]
    gaps += [abs((t[i] - t[i - 1]) * 1000 - 20) for i in range(1, len(t))]
gaps.sort()
pick = lambda q: gaps[min(len(gaps) - 1, int(q * len(gaps)))] if gaps else 0
print("streams=%d packets=%d loss=%d jitter_ms_p50=%.2f p99=%.2f max=%.2f"
      % (len(streams), received, max(0, expected - received), pick(0.5), pick(0.99), gaps[-1] if gaps else 0))
