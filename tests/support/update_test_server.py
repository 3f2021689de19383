#!/usr/bin/env python3
"""HTTPS stand-in for the update service, for tests only; listens on 127.0.0.1.

Prints "PORT <n>" once it listens and stops when its standard input closes. Every request
re-reads the JSON config file, so a test changes the behaviour between requests, and is
appended to the log file as one JSON line (path, query, lower-cased headers).

Config keys:
  policy: answer of /api/app/version
    payload        object signed by the server with its own canonical JSON
                   (json.dumps with sort_keys, separators "," ":" and ensure_ascii=False)
    signature      text sent instead of the real signature
    corrupt_signature  true: one bit of the real signature flipped
    wire_ascii     true: the envelope travels with \\u escapes (still the same payload)
    extra          more keys of the envelope
    status, body, content_type   an answer given as it stands (errors, non-JSON);
                   body_encoding "latin-1" sends code points below 256 as single bytes
    redirect       a Location to answer 302 with
    stall_seconds  sleep before answering
  files: {path: spec} served by GET with Range support (206, 416)
    file           the file to serve
    ignore_range   true: always 200 with the whole file
    drop_after     close the connection after this many body bytes
    stall_after, stall_seconds   stop sending for a while after this many body bytes
    trickle_bytes, trickle_seconds   send the body this many bytes at a time, pausing between
    status, body   an error answer instead
    redirect       a Location to answer 302 with
"""
import argparse
import base64
import json
import os
import re
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

from cryptography.hazmat.primitives.serialization import load_pem_private_key

LOG_LOCK = threading.Lock()


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "UpdateTestServer"

    def log_message(self, *args):
        pass

    def config(self):
        try:
            with open(self.server.config_path, encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def record(self):
        parts = urlsplit(self.path)
        entry = {"path": parts.path, "query": parts.query,
                 "headers": {k.lower(): v for k, v in self.headers.items()}}
        with LOG_LOCK, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")
        return parts

    def send_bytes(self, status, body, content_type="application/json", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_bytes(302, b"", "text/plain", [("Location", location)])

    def do_GET(self):
        parts = self.record()
        cfg = self.config()
        if parts.path == "/api/app/version":
            return self.policy(cfg.get("policy", {}))
        spec = cfg.get("files", {}).get(parts.path)
        if spec is None:
            return self.send_bytes(404, b'{"message":"not found"}')
        return self.package(spec)

    def policy(self, spec):
        time.sleep(spec.get("stall_seconds", 0))
        if "redirect" in spec:
            return self.redirect(spec["redirect"])
        if "body" in spec:
            return self.send_bytes(spec.get("status", 200), spec["body"].encode(spec.get("body_encoding", "utf-8")),
                                   spec.get("content_type", "application/json"))
        payload = spec.get("payload", {})
        signature = self.server.signing_key.sign(canonical(payload))
        if spec.get("corrupt_signature"):
            signature = bytes([signature[0] ^ 1]) + signature[1:]
        envelope = dict(spec.get("extra", {}))
        envelope["payload"] = payload
        envelope["signature"] = spec.get("signature", base64.b64encode(signature).decode("ascii"))
        body = json.dumps(envelope, indent=1, ensure_ascii=bool(spec.get("wire_ascii"))).encode("utf-8")
        self.send_bytes(spec.get("status", 200), body)

    def package(self, spec):
        if "redirect" in spec:
            return self.redirect(spec["redirect"])
        if "status" in spec:
            return self.send_bytes(spec["status"], spec.get("body", "").encode("utf-8"), "text/html")
        with open(spec["file"], "rb") as f:
            data = f.read()
        size = len(data)
        start, status, headers = 0, 200, []
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if match and not spec.get("ignore_range"):
            start = int(match.group(1))
            end = int(match.group(2)) if match.group(2) else size - 1
            if start >= size:
                return self.send_bytes(416, b"", "text/plain", [("Content-Range", f"bytes */{size}")])
            end = min(end, size - 1)
            data = data[start:end + 1]
            status = 206
            headers.append(("Content-Range", f"bytes {start}-{end}/{size}"))
        self.send_response(status)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        drop = spec.get("drop_after")
        stall = spec.get("stall_after")
        sent = 0
        while sent < len(data):
            if drop is not None and sent >= drop:
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if stall is not None and sent >= stall:
                self.wfile.flush()
                time.sleep(spec.get("stall_seconds", 60))
                stall = None
            limit = len(data)
            if drop is not None:
                limit = min(limit, drop)
            if stall is not None:
                limit = min(limit, stall)
            step = spec.get("trickle_bytes", 65536)
            chunk = data[sent:min(limit, sent + step)]
            try:
                self.wfile.write(chunk)
                self.wfile.flush()
            except OSError:
                return  # the client gave up
            sent += len(chunk)
            if "trickle_bytes" in spec:
                time.sleep(spec.get("trickle_seconds", 1.0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--signing-key", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.config_path = args.config
    server.log_path = args.log
    with open(args.signing_key, "rb") as f:
        server.signing_key = load_pem_private_key(f.read(), password=None)

    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    print(f"PORT {server.server_address[1]}", flush=True)
    sys.stdin.read()  # until the test closes the pipe or goes away
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
