#!/usr/bin/env bash
# server_load.sh [BUILD_DIR]: kestrova-server under load on loopback only.
#  1. 64 concurrent maximal uploads (--max-body bytes each) from 127.0.0.2..9, with the default limits and again
#     with the in-flight cap and quota lifted so that all 64 stream at once: the server's peak
#     resident memory (VmHWM) and the replies. Target: at most 256 MiB.
#  2. 64 slow clients, 16 from each of 127.0.0.2..127.0.0.5, holding connections (half inside
#     the request head, half inside an upload's body, a byte a second), and again 64 slow upload
#     bodies, 4 from each of 16 addresses, and 576 slow heads, 64 from each of 9 addresses (past
#     the cap of all connections): how long a real client from 127.0.0.1 waits for a download.
#     Target: under 1 s.
# Every loop is bounded; the store is a scratch folder removed at the end. Needs python3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
server="$build/bin/kestrova-server"
[ -x "$server" ] || { echo "server_load: $server is not built" >&2; exit 1; }
python=$(command -v python3) || { echo "server_load: needs python3" >&2; exit 1; }
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/root" "$work/store"
printf '\xff\xd8\xff a photo' >"$work/root/photo.jpg"

start() {
  rm -rf "$work/store" && mkdir -p "$work/store"
  "$server" --root "$work/root" --store "$work/store" --port 0 --quiet "$@" >"$work/out" &
  pid=$!
  for _ in $(seq 100); do
    grep -q listening "$work/out" 2>/dev/null && break
    sleep 0.05
  done
  port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/out")
}
stop() {
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

uploads() {
  "$python" - "$port" "$pid" <<'PY'
import socket, sys, threading, time
port, pid = int(sys.argv[1]), sys.argv[2]
boundary = "---------------------------7d13a23b368"
size = 32 * 1024 * 1024
head = ("--" + boundary + "\r\nContent-Disposition: form-data; name=\"gyno\"\r\n\r\nG\r\n--" +
        boundary + "\r\nContent-Disposition: form-data; name=\"upload_file\"; "
        "filename=\"/f.jpg\"\r\n\r\n").encode()
tail = ("\r\n--" + boundary + "--\r\n").encode()
body = head + b"\xff" * (size - len(head) - len(tail)) + tail
request = ("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=%s"
           "\r\nContent-Length: %d\r\n\r\n" % (boundary, len(body))).encode()
statuses = []
def client(i):
    # From eight loopback addresses, so that no per-address share of the workers holds any back.
    s = socket.create_connection(("127.0.0.1", port), source_address=("127.0.0.%d" % (2 + i % 8), 0))
    s.settimeout(120)
    try:
        s.sendall(request)
        view = memoryview(body)
        for at in range(0, len(body), 1 << 20):
            s.sendall(view[at:at + (1 << 20)])
    except OSError:
        pass  # refused early: the reply says why
    got = b""
    try:
        while b"\r\n" not in got:
            d = s.recv(4096)
            if not d:
                break
            got += d
    except OSError:
        pass
    statuses.append(got[9:12].decode() if got.startswith(b"HTTP/1.1") else "none")
    s.close()
peak = [0]
done = threading.Event()
def watch():
    while not done.is_set():
        with open("/proc/%s/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    peak[0] = max(peak[0], int(line.split()[1]))
        time.sleep(0.05)
watcher = threading.Thread(target=watch)
watcher.start()
began = time.time()
threads = [threading.Thread(target=client, args=(i,)) for i in range(64)]
for t in threads: t.start()
for t in threads: t.join()
done.set(); watcher.join()
counts = {s: statuses.count(s) for s in sorted(set(statuses))}
print("  64 uploads of 32 MiB in %.1f s: replies %s; peak resident %.1f MiB" %
      (time.time() - began, counts, peak[0] / 1024))
PY
}

echo "== 64 concurrent maximal uploads, default limits"
start
uploads
stop
echo "== 64 concurrent maximal uploads, --max-in-flight and --store-quota lifted (all stream)"
start --max-in-flight 4294967296 --store-quota 4294967296
uploads
stop

slow() {
  "$python" - "$port" "$@" <<'PY'
import socket, sys, threading, time
port, addresses, each, kind = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
slow = []
for a in range(2, 2 + addresses):
    for i in range(each):
        s = socket.socket()
        s.bind(("127.0.0.%d" % a, 0))
        s.connect(("127.0.0.1", port))
        if kind == "heads" or (kind == "mixed" and i % 2):
            s.sendall(b"GET /download?download_file=photo.jpg HTTP/1.1\r\nHost: x\r\n")
        else:
            s.sendall(b"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                      b"boundary=b\r\nContent-Length: 100000\r\n\r\n--b")
        slow.append(s)
stop = threading.Event()
def trickle():
    while not stop.is_set():
        for s in slow:
            try:
                s.send(b"X")
            except OSError:
                pass
        stop.wait(1)
t = threading.Thread(target=trickle)
t.start()
time.sleep(1)
waits = []
for _ in range(10):
    began = time.time()
    c = socket.create_connection(("127.0.0.1", port))
    c.settimeout(30)
    c.sendall(b"GET /download?download_file=photo.jpg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    got = b""
    while True:
        d = c.recv(4096)
        if not d:
            break
        got += d
    waits.append(time.time() - began)
    assert got.startswith(b"HTTP/1.1 200"), got[:40]
    c.close()
    time.sleep(0.2)
stop.set(); t.join()
print("  real client over 10 tries: median %.1f ms, worst %.1f ms" %
      (sorted(waits)[5] * 1000, max(waits) * 1000))
PY
}

echo "== a real client while 64 slow clients from 127.0.0.2..5 wait (half in heads, half in bodies)"
start
slow 4 16 mixed
stop
echo "== a real client while 64 slow upload bodies from 127.0.0.2..17 wait (4 from each)"
start
slow 16 4 bodies
stop
echo "== a real client while 576 slow heads from 127.0.0.2..10 wait (64 from each, past the cap of 512)"
start
slow 9 64 heads
stop
