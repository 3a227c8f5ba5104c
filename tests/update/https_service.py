#!/usr/bin/env python3
"""A loopback HTTPS update service for the updater tests.

Usage: https_service.py <folder> <cert.pem> <key.pem>. Prints the port, then
serves until killed:
  POST /api/releases/check-update  the body of <folder>/check.json (status from
                                   check.status, default 200); the request body
                                   is saved as <folder>/last_request.json
  GET  /downloads/<name>           the file <folder>/<name>
  GET  /stall                      announces 1000 bytes, sends 10, then waits
  GET  /big                        streams zeros without end
  GET  /to-http                    redirects to the same server over plain http
"""
import http.server
import os
import ssl
import sys
import time

FOLDER, CERT, KEY = sys.argv[1], sys.argv[2], sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        request = self.rfile.read(length)
        with open(os.path.join(FOLDER, "last_request.json"), "wb") as f:
            f.write(request)
        if self.path != "/api/releases/check-update":
            return self.reply(404, b"not found")
        status = 200
        status_file = os.path.join(FOLDER, "check.status")
        if os.path.exists(status_file):
            status = int(open(status_file).read().strip())
        with open(os.path.join(FOLDER, "check.json"), "rb") as f:
            self.reply(status, f.read(), "application/json")

    def do_GET(self):
        if self.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(30)
            return
        if self.path == "/big":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"\0" * 65536)
            except OSError:
                return
        if self.path == "/to-http":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/downloads/installer.sh" % self.server.server_port)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/downloads/"):
            name = os.path.basename(self.path)
            path = os.path.join(FOLDER, name)
            if name and os.path.isfile(path):
                with open(path, "rb") as f:
                    return self.reply(200, f.read())
        self.reply(404, b"not found")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_port, flush=True)
server.serve_forever()
