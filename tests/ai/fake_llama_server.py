#!/usr/bin/python3
"""A stand-in for the local model server, installed as "llama-server" in a
test's pack. Records its arguments in argv.json beside itself and reads its
behaviour from mode.txt there:
  listen            listen at once (the default)
  listen_after N    listen after N seconds
  listen_on_go      listen once a file named "go" appears beside it
  never             never listen
  exit              exit at once
  loading N         answer 503 "Loading model" for N seconds, then answers
Chat completions are answered with "Local answer {n}." (n counts the answers).
"""
import http.server
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Written whole, so a test that sees the file reads all of it.
with open(os.path.join(HERE, "argv.json.part"), "w") as f:
    json.dump(sys.argv[1:], f)
os.replace(os.path.join(HERE, "argv.json.part"), os.path.join(HERE, "argv.json"))
mode = "listen"
try:
    mode = open(os.path.join(HERE, "mode.txt")).read().strip() or "listen"
except OSError:
    pass
words = mode.split()
if words[0] == "exit":
    sys.exit(3)
if words[0] == "never":
    time.sleep(3600)
    sys.exit(0)
if words[0] == "listen_after":
    time.sleep(float(words[1]))
if words[0] == "listen_on_go":
    while not os.path.exists(os.path.join(HERE, "go")):
        time.sleep(0.01)
loading_until = time.time() + float(words[1]) if words[0] == "loading" else 0
port = int(sys.argv[sys.argv.index("--port") + 1])
posts = {"n": 0}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if time.time() < loading_until:
            status, body = 503, {"error": {"code": 503, "message": "Loading model"}}
        else:
            status = 200
            posts["n"] += 1
            body = {"choices": [{"message": {"role": "assistant", "content": "Local answer %d." % posts["n"]},
                                 "finish_reason": "stop"}]}
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
