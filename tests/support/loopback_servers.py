#!/usr/bin/env python3
"""Loopback servers for the HTTP client tests: started directly by the Linux
tests, and on the Linux side of Wine by the Windows ones (both share
127.0.0.1). Usage: loopback_servers.py FOLDER

Plain HTTP: POST /status/N answers status N with a JSON body, the request's
body and headers echoed back under "received"; /redirect answers 302 to
/status/200, /big a 9 MiB body, /silent the usual answer after six silent
seconds. HTTPS with a self-signed
certificate for 127.0.0.1: answers a valid summary to anyone who completes
the handshake, so only certificate verification stands in the way.
Writes "HTTP_PORT HTTPS_PORT" to FOLDER/ports, ends when FOLDER/stop exists
or after two idle minutes."""
import http.server
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import time

folder = sys.argv[1]
cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                "-keyout", key, "-out", cert], check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/status/200")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/big":
            data = b"x" * (9 * 1024 * 1024)
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if self.path == "/silent":
            time.sleep(6)
        try:
            status = int(self.path.rsplit("/", 1)[1])
        except ValueError:
            status = 404
        reply = {"choices": [{"message": {"content": "  \n خلاصه\u200cی امروز \n"}}],
                 "received": {"body": body.decode("utf-8", "replace"),
                              "authorization": self.headers.get("Authorization"),
                              "content_type": self.headers.get("Content-Type")}}
        data = json.dumps(reply).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


plain = http.server.HTTPServer(("127.0.0.1", 0), Handler)
# A client that gives up early (the size and silence limits) is expected.
plain.handle_error = lambda request, address: None
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
tls = socket.socket()
tls.bind(("127.0.0.1", 0))
tls.listen(4)

ports = os.path.join(folder, "ports")
with open(ports + ".tmp", "w") as f:
    f.write("%d %d" % (plain.server_address[1], tls.getsockname()[1]))
os.replace(ports + ".tmp", ports)

body = b'{"choices": [{"message": {"content": "verification is off"}}]}'
last = time.monotonic()
while os.path.isdir(folder) and not os.path.exists(os.path.join(folder, "stop")) and time.monotonic() - last < 120:
    ready, _, _ = select.select([plain.socket, tls], [], [], 0.2)
    for s in ready:
        last = time.monotonic()
        if s is plain.socket:
            plain.handle_request()
            continue
        conn, _ = tls.accept()
        try:
            conn.settimeout(10)
            c = ctx.wrap_socket(conn, server_side=True)
            c.recv(65536)
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
            c.close()
        except (ssl.SSLError, OSError):
            conn.close()
