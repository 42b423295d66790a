#!/usr/bin/env bash
# SIP lines under load: CALLS simultaneous SIPp calls into lines that play a long prompt,
# their audio received on one port. Reports the server's CPU (share of one core) while all
# calls listen, its memory per call, packet loss and the jitter of the packets' arrival
# (bench/sip/rtp_receiver.py). Never part of the tests; figures go to docs/performance.md.
#   bench/sip_calls.sh [CALLS=100] [SECONDS=20] [BUILD_DIR=build]
set -euo pipefail
calls=${1:-100}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/${3:-build}/windrelle"
dir=$(mktemp -d /tmp/windrelle_sip_bench_XXXXXX)
trap 'kill $pid 2>/dev/null || true; rm -rf "$dir"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
sip=$(free_port); cap=$(free_port); media=$(free_port); ctl=$(free_port)
rtp=$((20000 + RANDOM % 20000))
cd "$dir"
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 37) & 0x7F | 0x80 for i in range(8000 * 600)))' > long.voc
cat > RoRurRun.cfg <<CFG
VIR_LINES_NUM = 1
IS_WRITE_LOG = 0
SIP_LINES_NUM = $calls
SIP_PORT = $sip
RTP_PORT_MIN = $rtp
RTP_PORT_MAX = $((rtp + 2 * calls + 20))
SIP_INVITE_RATE = 100000
0-$((calls - 1)) = bench.kvs
$calls = idle.kvs
CFG
printf 'WaitRing(60)\nAnswer(1)\nPlay("long.voc")\nHangup()\n' > bench.kvs
printf 'Sleep(6000)\n' > idle.kvs
WINDRELLE_INSTANCE=sipbench$$ "$bin" > out.txt 2>&1 &
pid=$!
sleep $((5 + calls / 20))  # the lines load
rss0=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
python3 "$root/bench/sip/rtp_receiver.py" "$cap" $((seconds + 10)) > receiver.txt &
recv=$!
sipp -sf "$root/bench/sip/listen.xml" 127.0.0.1:$sip -i 127.0.0.1 -mi 127.0.0.1 -mp $media -cp $ctl -s 114 \
     -key capport $cap -d $((seconds * 1000)) -m $calls -l $calls -r 50 -nostdin -timeout $((seconds + 60))s \
     </dev/null > sipp.txt 2>&1 &
sippid=$!
sleep $((calls / 50 + 3))  # every call is up
t0=$(awk '{print $14 + $15}' /proc/$pid/stat); w0=$(date +%s.%N)
sleep $((seconds / 2))
t1=$(awk '{print $14 + $15}' /proc/$pid/stat); w1=$(date +%s.%N)
rss1=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
wait $sippid && failed=0 || failed=1
wait $recv
hz=$(getconf CLK_TCK)
python3 - "$t0" "$t1" "$w0" "$w1" "$hz" "$rss0" "$rss1" "$calls" <<'PY'
import sys
t0, t1, w0, w1, hz, r0, r1, n = map(float, sys.argv[1:])
print("calls=%d cpu_core_share=%.3f rss_per_call_kib=%.1f" % (n, (t1 - t0) / hz / (w1 - w0), (r1 - r0) / n))
PY
cat receiver.txt
echo "sipp_failed=$failed ($(grep -c 'Failed call' sipp.txt || true) lines)"
