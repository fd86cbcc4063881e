#!/usr/bin/env python3
"""A stand-in for the game's master server, for tests and benchmarks only.

Serves HTTPS on 127.0.0.1 at a free port (written to --port-file once it
listens) with the given certificate. Answers are scripted per path and per
form field "name" in a JSON file that is read again for every request:

  {"/verifyPlayer.php": {"alice": {"body": "GOOD 1234"},
                         "slow":  {"body": "GOOD 5", "delay": 5},
                         "split": {"pieces": ["GOOD ", "77"], "pause": 0.3},
                         "mute":  {"none": true},
                         "huge":  {"size": 100000000},
                         "*":     {"body": "BAD", "status": 200}},
   "/getHostingKey.php": {"*": [{"body": "BAD"}, {"body": "GOOD 7 <key>"}]}}

A list holds the answers to the first, second, ... such request; its last
answer repeats. "*" answers any name the path does not list. "size" sends a
body of that many bytes, for as long as the client reads it. Every request is
appended to --record as one JSON line: path, raw body and the decoded form.
"""

import argparse
import http.server
import json
import os
import socket
import ssl
import threading
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--port-file", required=True)
    options = parser.parse_args()

    lock = threading.Lock()
    seen = {}

    def answer_for(path, name):
        with open(options.script, encoding="utf-8") as f:
            script = json.load(f)
        answers = script.get(path, {})
        key = name if name in answers else "*"
        answer = answers.get(key)
        if answer is None:
            return {"status": 404, "body": ""}
        if isinstance(answer, list):
            with lock:
                index = seen.get((path, key), 0)
                seen[(path, key)] = index + 1
            answer = answer[min(index, len(answer) - 1)]
        return answer

    class handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def setup(self):
            # The handshake runs in the request's own thread, so that a slow
            # client does not hold up the others.
            self.request.do_handshake()
            super().setup()

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("latin-1")
            form = urllib.parse.parse_qsl(body, keep_blank_values=True, encoding="latin-1")
            with lock:
                with open(options.record, "a", encoding="utf-8") as f:
                    f.write(json.dumps({"path": self.path, "body": body, "form": form}) + "\n")
            names = [value for field, value in form if field == "name"]
            answer = answer_for(self.path, names[0] if names else "")
            if answer.get("none"):
                # Holds the connection open and never answers.
                while True:
                    time.sleep(3600)
            time.sleep(answer.get("delay", 0))
            if "size" in answer:
                self.send_huge(answer["size"])
                return
            pieces = answer.get("pieces", [answer.get("body", "")])
            data = [piece.encode("latin-1") for piece in pieces]
            self.send_response(answer.get("status", 200))
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(sum(len(d) for d in data)))
            self.end_headers()
            for i, piece in enumerate(data):
                if i > 0:
                    time.sleep(answer.get("pause", 0))
                self.wfile.write(piece)
                self.wfile.flush()

        def send_huge(self, size):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"x" * 65536
            while size > 0:
                self.wfile.write(chunk[:size])
                size -= min(size, len(chunk))
            self.wfile.flush()

    class server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        address_family = socket.AF_INET

        def get_request(self):
            connection, address = self.socket.accept()
            return context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address

        def handle_error(self, request, client_address):
            pass  # clients that give up or distrust the certificate

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    httpd = server(("127.0.0.1", 0), handler)
    temporary = options.port_file + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(str(httpd.server_address[1]))
    os.replace(temporary, options.port_file)
    httpd.serve_forever()


if __name__ == "__main__":
    main()
