"""An HTTPS server on 127.0.0.1 for the updater tests, and the test CA behind it.

  update_server.py certs DIR          makes DIR/ca.pem and three server certificates signed
                                      or not by it: good (127.0.0.1, localhost), wrong-host
                                      (only wrong-host.test) and self-signed (its own CA)
  update_server.py serve ROOT CERT KEY  prints the port, then serves ROOT:
      /status/NNN       answers status NNN with no body
      /stall/NAME       sends the headers of NAME, then nothing
      /endless/N/NAME   the file ROOT/NAME without a length, then filler bytes ("a") until N
                        bytes have gone in all or the client goes away: a test asks for a little
                        more than the client's limit, so a client without it fails in seconds
      /NAME             the file ROOT/NAME
    Every request is appended to ROOT/requests.log as one JSON line (path, Accept, User-Agent).
"""
import functools
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import time

OPENSSL = "openssl"
EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def _openssl(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _server_cert(folder, name, alt_names):
    _openssl("req", "-new", *EC_KEY, "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name,
             cwd=folder)
    with open(os.path.join(folder, name + ".ext"), "w") as ext:
        ext.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % alt_names)
    _openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-days", "2", "-out", name + ".pem", "-extfile", name + ".ext", cwd=folder)


def make_certs(folder):
    """The test CA and the three server certificates; returns the CA file's path."""
    os.makedirs(folder, exist_ok=True)
    _openssl("req", "-x509", *EC_KEY, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
             "-subj", "/CN=Tesmar Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    _server_cert(folder, "good", "IP:127.0.0.1,DNS:localhost")
    _server_cert(folder, "wrong-host", "DNS:wrong-host.test")
    _openssl("req", "-x509", *EC_KEY, "-keyout", "self-signed.key", "-out", "self-signed.pem", "-days", "2",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", cwd=folder)
    return os.path.join(folder, "ca.pem")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(self.root, "requests.log"), "a") as log:
            log.write(json.dumps({"path": self.path, "accept": self.headers.get("Accept"),
                                  "userAgent": self.headers.get("User-Agent")}) + "\n")
        if self.path.startswith("/status/"):
            self.send_response(int(self.path[len("/status/"):]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        stall = self.path.startswith("/stall/")
        endless = self.path.startswith("/endless/")
        if stall:
            name = self.path.split("/", 2)[2]
        elif endless:
            _, _, total, name = self.path.split("/", 3)
        else:
            name = self.path.lstrip("/")
        file_path = os.path.join(self.root, name)
        if not os.path.isfile(file_path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json" if name.endswith(".json") else "application/octet-stream")
        if not endless:
            self.send_header("Content-Length", str(os.path.getsize(file_path)))
        self.end_headers()
        self.wfile.flush()
        if stall:
            time.sleep(600)
            return
        try:
            with open(file_path, "rb") as source:
                shutil.copyfileobj(source, self.wfile, 1 << 20)
            if endless:
                self._fill(int(total) - os.path.getsize(file_path))
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client stopped reading

    def _fill(self, count):
        """`count` filler bytes, or fewer when the client goes away first."""
        filler = b"a" * (1 << 16)
        while count > 0:
            self.wfile.write(filler[:count])
            count -= len(filler)

    def log_message(self, *args):
        pass


def serve(root, cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    handler = type("RootHandler", (Handler,), {"root": root})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    if sys.argv[1] == "certs":
        make_certs(sys.argv[2])
    else:
        serve(*sys.argv[2:5])
