"""The usage endpoint on loopback for the real-host tests: one fixed answer (a 5-hour window at
20% and a week at `week_percent`), and a count of the requests."""
import http.server
import json
import threading
import time


class UsageServer:
    def __init__(self, week_percent):
        self.requests = 0
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.split("?")[0] != "/backend-api/wham/usage":
                    self.send_error(404)
                    return
                with server.lock:
                    server.requests += 1
                now = int(time.time())
                window = {"used_percent": 20, "limit_window_seconds": 18000, "reset_at": now + 3900}
                week = {"used_percent": week_percent, "limit_window_seconds": 604800, "reset_at": now + 300000}
                body = json.dumps({"email": "user@example.com", "plan_type": "plus",
                                   "rate_limit": {"primary_window": window, "secondary_window": week}}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def count(self):
        with self.lock:
            return self.requests

    def reset(self):
        with self.lock:
            self.requests = 0

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
