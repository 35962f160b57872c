#!/usr/bin/env python3
"""The tests' HTTPS feed: serves a folder over TLS on a loopback port and, for the paths named in
the folder's lab.json, behaves like a broken or hostile server. Every request is logged to
requests.log in the folder, one JSON object per line. Prints "port N" once it listens.

lab.json maps a request path to one behaviour:
  {"status": 302, "location": "http://..."}  answer that status (and header), no body
  {"stall": true}                              send the header of the file, then nothing
  {"endless": true}                            an endless chunked body
  {"chunked": true}                            the file as a chunked body, no length announced
  {"length": N}                                announce N bytes, send the file, close
  {"drip": S}                                  send the file one byte every S seconds
  {"throttle": S}                              send the file in 64 KiB pieces, S seconds apart
  {"sequence": ["a", "b"]}                     serve these files of the folder in turn, the last again
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

LOCK = threading.Lock()
COUNTS = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def behaviour(self):
        try:
            with open(os.path.join(self.server.folder, "lab.json"), encoding="utf-8") as f:
                return json.load(f).get(self.path.split("?")[0])
        except (OSError, ValueError):
            return None

    def file_of(self, path):
        local = os.path.normpath(os.path.join(self.server.folder, unquote(path).lstrip("/")))
        if not local.startswith(self.server.folder + os.sep):
            return None
        try:
            with open(local, "rb") as f:
                return f.read()
        except OSError:
            return None

    def do_GET(self):
        path = self.path.split("?")[0]
        with LOCK:
            with open(os.path.join(self.server.folder, "requests.log"), "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": path, "headers": dict(self.headers.items())}) + "\n")
            COUNTS[path] = COUNTS.get(path, 0) + 1
            count = COUNTS[path]
        how = self.behaviour() or {}
        if "status" in how:
            self.send_response(how["status"])
            if "location" in how:
                self.send_header("Location", how["location"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "sequence" in how:
            names = how["sequence"]
            body = self.file_of(os.path.join(os.path.dirname(path), names[min(count, len(names)) - 1]))
        else:
            body = self.file_of(path)
        if how.get("endless"):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            piece = b"x" * 65536
            try:
                while True:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            except OSError:
                return
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if how.get("chunked"):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 4096):
                piece = body[i : i + 4096]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_response(200)
        self.send_header("Content-Length", str(how.get("length", len(body))))
        self.end_headers()
        self.wfile.flush()
        try:
            if how.get("stall"):
                time.sleep(3600)
            elif "drip" in how:
                for i in range(len(body)):
                    self.wfile.write(body[i : i + 1])
                    self.wfile.flush()
                    time.sleep(how["drip"])
            elif "throttle" in how:
                for i in range(0, len(body), 65536):
                    self.wfile.write(body[i : i + 65536])
                    self.wfile.flush()
                    time.sleep(how["throttle"])
            else:
                self.wfile.write(body)
        except OSError:
            return
        if "length" in how:
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that refused the certificate, or hung up


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.folder = os.path.realpath(args.folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
