#!/bin/sh
# What running requests in helper processes adds to a refresh: the same requests, over TLS to two
# servers on loopback (one a provider, as the providers' hosts differ) with a certificate of their
# own, made by the in-process client and by the helper client (one helper a refresh: start,
# libcurl and TLS loaded, handshakes), taken in turns. The certificate is trusted
# inside a private mount namespace only, where it replaces the system's CA bundle; nothing outside
# changes.
# Usage: bench/http-cost.sh [BUILD_DIR]   REFRESHES=n (default 40), PARALLEL=n requests a refresh (2)
# Goal: under 50 ms of wall time added per refresh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
cmake --build "$build" --target gaugelet http_cost_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/gaugelet-httpcost-XXXXXX")
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

python3 - "$work" <<'PY' &
import http.server, os, ssl, sys, threading
work = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        body = b'{"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":42}}}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(work, "cert.pem"), os.path.join(work, "key.pem"))
servers = []
for _ in range(2):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    servers.append(server)
    threading.Thread(target=server.serve_forever, daemon=True).start()
with open(os.path.join(work, "port.tmp"), "w") as f:
    f.write(" ".join(str(s.server_address[1]) for s in servers))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
threading.Event().wait()
PY
server=$!
i=0; until [ -s "$work/port" ]; do i=$((i + 1)); [ $i -lt 100 ] || exit 1; sleep 0.1; done
set -- $(cat "$work/port")
url="https://127.0.0.1:$1/backend-api/wham/usage,https://127.0.0.1:$2/api/oauth/usage"

unshare -rm sh -c 'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && shift && exec "$@"' sh \
    "$work/cert.pem" "$build/bench/http_cost_bench" "$url" "$build/gaugelet" "${REFRESHES:-40}" "${PARALLEL:-2}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
