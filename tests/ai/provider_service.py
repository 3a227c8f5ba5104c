#!/usr/bin/env python3
"""A loopback AI provider service for the AI client tests.

Usage: provider_service.py <folder> [<cert.pem> <key.pem>]. With a certificate
it speaks HTTPS, else plain HTTP. Prints the port, then serves until killed.

Every POST (any path: /v1/chat/completions, /v1/messages,
/v1beta/models/{m}:generateContent) is recorded as <folder>/request_<n>.json
(method, path, query, headers, body as latin-1 text) and answered with the
next file of the reply queue: <folder>/reply_<n>.json holds
{"status": 200, "reason": "text of the status line", "body": "...", "body_hex": "...",
"headers": {"Retry-After": "30"}, "action": "stall"|"hold"|"reset"|"huge", "delay": seconds}; a reply
without a Content-Type header is sent as application/json, after "delay" seconds when given.
A missing reply file repeats the last reply given. A stall that runs its whole
time leaves <folder>/stall_ended_<n> behind; a hold answers nothing and leaves
<folder>/client_left_<n> behind once the client hangs up.
"""
import http.server
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse

FOLDER = sys.argv[1]
COUNTER = {"n": 0, "last": None}
COUNTER_LOCK = threading.Lock()


def write_whole(path, value):
    """Writes `value` as JSON to `path` whole: a reader that sees the file sees all of it."""
    with open(path + ".part", "w") as f:
        json.dump(value, f)
    os.replace(path + ".part", path)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with COUNTER_LOCK:
            COUNTER["n"] += 1
            n = COUNTER["n"]
        url = urllib.parse.urlsplit(self.path)
        record = {
            "method": "POST",
            "path": url.path,
            "query": url.query,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("latin-1"),
        }
        write_whole(os.path.join(FOLDER, "request_%d.json" % n), record)
        reply_path = os.path.join(FOLDER, "reply_%d.json" % n)
        if os.path.exists(reply_path):
            with open(reply_path) as f:
                COUNTER["last"] = json.load(f)
        reply = COUNTER["last"] or {"status": 404, "body": "no reply scripted"}
        action = reply.get("action")
        if action == "stall":
            time.sleep(reply.get("seconds", 30))
            open(os.path.join(FOLDER, "stall_ended_%d" % n), "w").close()
            return
        if action == "hold":
            # No answer: waits for the client to hang up, at most "seconds".
            deadline = time.monotonic() + reply.get("seconds", 30)
            while time.monotonic() < deadline:
                ready, _, _ = select.select([self.connection], [], [], 0.05)
                if ready and not self.connection.recv(1, socket.MSG_PEEK):
                    open(os.path.join(FOLDER, "client_left_%d" % n), "w").close()
                    break
            self.close_connection = True
            return
        if action == "reset":
            raw = socket.socket(fileno=os.dup(self.connection.fileno()))
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            raw.shutdown(socket.SHUT_RDWR)
            raw.close()
            self.close_connection = True
            return
        if action == "huge":
            size = reply.get("bytes", 9 << 20)
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                chunk = b"x" * 65536
                sent = 0
                while sent < size:
                    self.wfile.write(chunk[: min(len(chunk), size - sent)])
                    sent += len(chunk)
            except OSError:
                pass
            return
        time.sleep(reply.get("delay", 0))
        data = bytes.fromhex(reply["body_hex"]) if "body_hex" in reply else reply.get("body", "").encode("utf-8")
        self.send_response(reply.get("status", 200), reply.get("reason"))
        headers = reply.get("headers", {})
        if not any(name.lower() == "content-type" for name in headers):
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_port, flush=True)
server.serve_forever()
