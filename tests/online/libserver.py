#!/usr/bin/env python3
"""A stand-in for the library host, on the standard library only.

libserver.py ROOT LOG [IDLE [CERT KEY]]: serves ROOT laid out as the host's
paths ("Kerfmill/lib/index.dat", ...) on 127.0.0.1, prints its port on the
first line of its output, and writes one JSON line per request to LOG. It
ends when its standard input closes or after IDLE seconds without a request.
With CERT and KEY (PEM files) it speaks HTTPS with that certificate.

Faults are read from ROOT/faults.json at each request, keyed by path:
  {"status": 404}              another status line (the body is still sent)
  {"body": "text"}             this body instead of the file's bytes
  {"liebytes": 1000}           declare this Content-Length, send less, close
  {"maxbytes": n}              pad the body with zeros to n bytes
  {"stall": s, "at": k}        wait s seconds after k bytes of the body
                               (k 0: before the body)
  {"trickle": r}               send the body r bytes a second
  {"silent": s}                read the request, then send nothing for s
                               seconds and close
  {"location": "url"}          a Location header (with a 3xx status)
A POST to "Kerfmill/lib_upload.php" records its query and parts; the reply is
the body of its fault entry ("Thanks" without one). With
{"addupload": true} in its entry the upload is listed as the library would
list it: a 28-byte record appended to index.dat (which starts with the index
magic when it is new), its id the record's position, its owner, name key,
preview size, flags and proportion the five query fields; the "info" part
is stored as "%08X.jpg" (".png" for paths content) and the "data" part as
"%08X.dat".
"""
import email.parser
import email.policy
import hashlib
import http.server
import json
import os
import ssl
import struct
import sys
import threading
import time
import urllib.parse

ROOT = sys.argv[1]
LOG = sys.argv[2]
IDLE = float(sys.argv[3]) if len(sys.argv) > 3 else 120.0
last = time.monotonic()
loglock = threading.Lock()


def faults(path):
    try:
        with open(os.path.join(ROOT, "faults.json")) as f:
            return json.load(f).get(path, {})
    except (OSError, ValueError):
        return {}


def record(entry):
    with loglock, open(LOG, "a") as f:
        f.write(json.dumps(entry) + "\n")


def parts(ctype, body):
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
    out = []
    for p in msg.iter_parts() if msg.is_multipart() else []:
        data = p.get_payload(decode=True) or b""
        out.append({"name": p.get_param("name", header="content-disposition"),
                    "filename": p.get_filename(), "size": len(data),
                    "sha256": hashlib.sha256(data).hexdigest(), "bytes": data})
    return out


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, path, body):
        fault = faults(path)
        if "silent" in fault:
            time.sleep(fault["silent"])
            self.close_connection = True
            return
        if "body" in fault:
            body = fault["body"].encode("latin-1")
        if "maxbytes" in fault:
            body = body + b"\0" * max(0, fault["maxbytes"] - len(body))
        declared = fault.get("liebytes", len(body))
        self.send_response(fault.get("status", 200))
        self.send_header("Content-Length", str(declared))
        self.send_header("Connection", "close")
        if "location" in fault:
            self.send_header("Location", fault["location"])
        self.end_headers()
        if "trickle" in fault:
            self.wfile.flush()
            step = max(1, int(fault["trickle"]))
            for i in range(0, len(body), step):
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
                time.sleep(1.0)
            self.close_connection = True
            return
        at = fault.get("at", 0)
        if "stall" in fault and at == 0:
            time.sleep(fault["stall"])
        self.wfile.write(body[:at] if "stall" in fault else body)
        if "stall" in fault:
            self.wfile.flush()
            time.sleep(fault["stall"])
            self.wfile.write(body[at:])
        self.wfile.flush()
        self.close_connection = True

    def do_GET(self):
        global last
        last = time.monotonic()
        url = urllib.parse.urlsplit(self.path)
        path = url.path.lstrip("/")
        record({"method": "GET", "path": path, "query": url.query, "headers": dict(self.headers)})
        full = os.path.realpath(os.path.join(ROOT, path))
        if not full.startswith(os.path.realpath(ROOT) + os.sep) or not os.path.isfile(full):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(full, "rb") as f:
            self.answer(path, f.read())

    def do_POST(self):
        global last
        last = time.monotonic()
        url = urllib.parse.urlsplit(self.path)
        path = url.path.lstrip("/")
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        got = parts(self.headers.get("Content-Type", ""), body)
        record({"method": "POST", "path": path, "query": url.query, "headers": dict(self.headers),
                "parts": [{k: v for k, v in p.items() if k != "bytes"} for p in got]})
        if faults(path).get("addupload"):
            self.addupload(url.query, {p["name"]: p["bytes"] for p in got})
        self.answer(path, b"Thanks")

    def addupload(self, query, byname):
        fields = [int(query[i:i + 8], 16) for i in range(0, 40, 8)]
        namekey, previewsize, flags, proportion, owner = fields
        lib = os.path.join(ROOT, "Kerfmill", "lib")
        os.makedirs(lib, exist_ok=True)
        index = os.path.join(lib, "index.dat")
        if not os.path.exists(index) or os.path.getsize(index) < 28:
            with open(index, "wb") as f:
                f.write(struct.pack("<I", 0xDC9759F2) + bytes(24))
        entry = os.path.getsize(index) // 28
        with open(index, "ab") as f:
            f.write(struct.pack("<7I", entry, owner, entry, namekey, previewsize, flags, proportion))
        kind = "png" if flags & 1 else "jpg"
        with open(os.path.join(lib, "%08X.%s" % (entry, kind)), "wb") as f:
            f.write(byname.get("info", b""))
        with open(os.path.join(lib, "%08X.dat" % entry), "wb") as f:
            f.write(byname.get("data", b""))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    # A client that gives up (a refused certificate, a transfer past its
    # limit) is what the tests ask for, not an error to print.
    def handle_error(self, request, client_address):
        pass


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) > 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Standard input closing means the test is gone.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    while time.monotonic() - last < IDLE:
        time.sleep(0.2)
    os._exit(0)


if __name__ == "__main__":
    main()
