#!/bin/sh
# The share seen from another machine: inside a network namespace of its own (the host's network
# is never touched), a veth pair 10.77.0.1 (the share) - 10.77.0.2 (the peer, in a second
# namespace). Prints "name=value" lines for the test to check; "skip=<reason>" when namespaces
# cannot be made here.
# Usage: share_peer.sh TERVIX_DEV CACHE_DIR ITEMS_JSON
dev="$1" cache="$2" items="$3"
exec unshare -n sh -s "$dev" "$cache" "$items" <<'INNER'
dev="$1" cache="$2" items="$3"
ip link set lo up || { echo "skip=no loopback in a new namespace"; exit 0; }
ip link add v0 type veth peer name v1 2>/dev/null || { echo "skip=veth pairs cannot be made"; exit 0; }
unshare -n sleep 60 & peer=$!
sleep 0.2
ip link set v1 netns "$peer" || { echo "skip=no second namespace"; kill "$peer"; exit 0; }
ip addr add 10.77.0.1/24 dev v0 && ip link set v0 up
nsenter -t "$peer" -n sh -c "ip link set lo up; ip addr add 10.77.0.2/24 dev v1; ip link set v1 up"
fifo=$(mktemp -u) && mkfifo "$fifo"
"$dev" share serve "$cache" Trip "$items" --bind 10.77.0.1:0 < "$fifo" > "$fifo.out" 2>&1 &
exec 3> "$fifo"
# The tool prints its address once it listens; a loaded machine may take some seconds to start it.
for i in $(seq 150); do [ -s "$fifo.out" ] && break; sleep 0.1; done
url=$(head -1 "$fifo.out")
echo "url=$url"
base=${url%/t/*}
at_peer() { nsenter -t "$peer" -n "$@"; }
echo "manifest=$(at_peer curl -s --max-time 5 "${url}manifest.json")"
for m in POST PUT DELETE OPTIONS; do
  echo "method_$m=$(at_peer curl -s --max-time 5 -o /dev/null -w '%{http_code}' -X $m "${url}manifest.json")"
done
echo "allow=$(at_peer curl -s --max-time 5 -D - -o /dev/null -X PUT "$url" | tr -d '\r' | grep '^Allow:')"
echo "root=$(at_peer curl -s --max-time 5 -w ' %{http_code}' "$base/")"
echo "wrong=$(at_peer curl -s --max-time 5 -w ' %{http_code}' "$base/t/WRONG/")"
echo "loopback=$(curl -s --max-time 2 -o /dev/null -w '%{http_code}' "http://127.0.0.1:${base##*:}/" || true)"
# Eight idle connections from the peer are held; its ninth is refused while this side is served.
port=${base##*:}
held="$fifo.held"
at_peer python3 -c "$(cat <<'PY'
import socket, sys, time
port = int(sys.argv[1])
held = [socket.create_connection(("10.77.0.1", port)) for _ in range(8)]
time.sleep(0.3)
ninth = socket.create_connection(("10.77.0.1", port))
ninth.settimeout(3)
reply = b""
try:
    while True:
        chunk = ninth.recv(4096)
        if not chunk:
            break
        reply += chunk
except OSError:
    pass
print("ninth=" + reply.split(b"\r\n", 1)[0].decode() + " | " + reply.split(b"\r\n\r\n", 1)[-1].decode())
sys.stdout.flush()
time.sleep(3)
for s in held:
    s.close()
PY
)" "$port" > "$held" &
for i in $(seq 50); do grep -q '^ninth=' "$held" 2>/dev/null && break; sleep 0.1; done
echo "other=$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' "${url}manifest.json")"
wait $!
cat "$held"
exec 3>&-
kill "$peer" 2>/dev/null
wait
rm -f "$fifo" "$fifo.out" "$held"
INNER
