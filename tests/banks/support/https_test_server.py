#!/usr/bin/env python3
"""Local file server for the hosted-bank tests: HTTPS and plain HTTP on 127.0.0.1.

Makes a throw-away certificate authority and a server certificate in the work
folder, serves the files of the document folder, and prints one line
"READY <https port> <http port>" once both listeners are up. Runs until its
standard input closes. Every request is appended to <work>/requests.log as
"<scheme> <path>".

Paths: /<name> serves a file; /redirect-https/<name> and /redirect-http/<name>
answer 302 pointing at <name> on the HTTPS or the plain listener;
/short/<name> announces more bytes than it sends and closes the connection.
"""
import argparse
import http.server
import os
import ssl
import subprocess
import sys
import threading


def make_certificates(work, name):
    ca_key = os.path.join(work, "ca.key")
    ca_pem = os.path.join(work, "ca.pem")
    key = os.path.join(work, "server.key")
    csr = os.path.join(work, "server.csr")
    pem = os.path.join(work, "server.pem")
    ext = os.path.join(work, "server.ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", *curve, "-keyout", ca_key, "-out", ca_pem, "-days", "2",
                    "-subj", "/CN=Tavisk test authority",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", *curve, "-keyout", key, "-out", csr, "-subj", "/CN=" + name], **quiet)
    kind = "IP" if name.replace(".", "").isdigit() else "DNS"
    with open(ext, "w") as f:
        f.write("subjectAltName=%s:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % (kind, name))
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", pem, "-days", "2", "-extfile", ext], **quiet)
    return pem, key


class Handler(http.server.BaseHTTPRequestHandler):
    scheme = "https"
    docroot = ""
    ports = {}
    log_lock = threading.Lock()
    log_path = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        with Handler.log_lock, open(Handler.log_path, "a") as log:
            log.write("%s %s\n" % (self.scheme, self.path))
        for prefix, target in (("/redirect-https/", "https"), ("/redirect-http/", "http")):
            if self.path.startswith(prefix):
                rest = self.path[len(prefix):]
                self.send_response(302)
                self.send_header("Location", "%s://127.0.0.1:%d/%s" % (target, Handler.ports[target], rest))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        short = self.path.startswith("/short/")
        name = self.path[len("/short/"):] if short else self.path[1:]
        body = self.read_document(name)
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "9")
            self.end_headers()
            self.wfile.write(b"not found")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(len(body) + (1000 if short else 0)))
        self.end_headers()
        self.wfile.write(body)
        if short:
            self.close_connection = True

    def read_document(self, name):
        if not name or "/" in name or name.startswith("."):
            return None
        try:
            with open(os.path.join(Handler.docroot, name), "rb") as f:
                return f.read()
        except OSError:
            return None


class PlainHandler(Handler):
    scheme = "http"


class QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # Clients that refuse the certificate end the handshake; the tests expect that.
        if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--docroot", required=True)
    parser.add_argument("--name", default="127.0.0.1")
    args = parser.parse_args()

    pem, key = make_certificates(args.work, args.name)
    Handler.docroot = args.docroot
    Handler.log_path = os.path.join(args.work, "requests.log")
    open(Handler.log_path, "w").close()

    secure = QuietServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True, do_handshake_on_connect=False)
    plain = QuietServer(("127.0.0.1", 0), PlainHandler)
    Handler.ports = {"https": secure.server_address[1], "http": plain.server_address[1]}
    for server in (secure, plain):
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()

    print("READY %d %d" % (Handler.ports["https"], Handler.ports["http"]), flush=True)
    sys.stdin.read()
    for server in (secure, plain):
        server.shutdown()


if __name__ == "__main__":
    main()
