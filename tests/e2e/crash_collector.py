"""A crash collector on loopback for the upload tests: it takes multipart/form-data POSTs,
stores each one (path, query, headers, fields, files) and answers the way the configured
kind of collector does: "socorro" (CrashID=bp-<uuid>), "sentry" (JSON with an id), "plain"
(the id on the first line), "error" (500), "too-large" (413) or "silent" (reads the request,
never answers). Standard library only, so that it runs inside a test guest too.

As a program: crash_collector.py MODE PORT-FILE RECORD-FOLDER serves until killed, writes its
port to PORT-FILE and each upload as RECORD-FOLDER/<n>.json with the dump beside it."""
import email.parser
import email.policy
import gzip
import http.server
import json
import os
import socket
import sys
import threading
import urllib.parse
import uuid


def parse_form(content_type, body):
    """The parts of a multipart/form-data body: {name: (file name or None, bytes)}, in order
    as a list of (name, file name, bytes)."""
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    parts = []
    if not message.is_multipart():
        return None
    for part in message.iter_parts():
        disposition = part.get("Content-Disposition", "")
        if not disposition.startswith("form-data"):
            return None
        name = part.get_param("name", header="content-disposition")
        filename = part.get_param("filename", header="content-disposition")
        parts.append((name, filename, part.get_payload(decode=True) or b""))
    return parts


class Upload:
    def __init__(self, path, headers, raw, parts):
        url = urllib.parse.urlsplit(path)
        self.path = url.path
        self.query = urllib.parse.parse_qs(url.query)
        self.headers = headers
        self.raw = raw
        self.parts = parts or []
        self.fields = {n: d.decode("utf-8", "replace") for n, f, d in self.parts if f is None}
        self.files = {n: (f, d) for n, f, d in self.parts if f is not None}
        self.answer_id = None

    def record(self):
        return {"path": self.path, "query": self.query, "headers": self.headers, "fields": self.fields,
                "files": {n: [f, len(d)] for n, (f, d) in self.files.items()}, "id": self.answer_id}


class Collector:
    """Serves on 127.0.0.1 at a port the system chose, in a thread of its own."""

    def __init__(self, mode="socorro", record_folder=None):
        self.mode = mode
        self.uploads = []
        self.record_folder = record_folder
        self.lock = threading.Lock()
        self.release = threading.Event()
        collector = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                raw = self.rfile.read(length)
                body = gzip.decompress(raw) if self.headers.get("Content-Encoding") == "gzip" else raw
                upload = Upload(self.path, dict(self.headers.items()), raw,
                                parse_form(self.headers.get("Content-Type", ""), body))
                collector.answer(self, upload)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/submit"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def answer(self, handler, upload):
        mode = self.mode
        if mode == "silent":
            # Holds the connection open without a word until the collector is closed.
            self.release.wait(120)
            return
        if mode == "socorro":
            upload.answer_id = "bp-" + str(uuid.uuid4())
            status, body = 200, ("CrashID=%s\n" % upload.answer_id).encode()
        elif mode == "sentry":
            upload.answer_id = uuid.uuid4().hex
            status, body = 200, json.dumps({"id": upload.answer_id}).encode()
        elif mode == "plain":
            upload.answer_id = "crash-%d" % (len(self.uploads) + 1)
            status, body = 200, (upload.answer_id + "\nthank you\n").encode()
        elif mode == "too-large":
            status, body = 413, b"Payload Too Large\n"
        else:
            status, body = 500, b"collector fault\n"
        with self.lock:
            if status // 100 == 2:
                self.uploads.append(upload)
                self.store(upload)
        handler.send_response(status)
        handler.send_header("Content-Type", "text/plain")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    def store(self, upload):
        if not self.record_folder:
            return
        n = len(self.uploads)
        with open(os.path.join(self.record_folder, "%d.json" % n), "w") as f:
            json.dump(upload.record(), f, indent=1, sort_keys=True)
        if "upload_file_minidump" in upload.files:
            with open(os.path.join(self.record_folder, "%d.dmp" % n), "wb") as f:
                f.write(upload.files["upload_file_minidump"][1])

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


def closed_port():
    """A loopback port that nothing listens on (bound and closed again)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


if __name__ == "__main__":
    mode, port_file, folder = sys.argv[1:4]
    os.makedirs(folder, exist_ok=True)
    running = Collector(mode, folder)
    with open(port_file + ".new", "w") as f:
        f.write("%d\n" % running.port)
    os.rename(port_file + ".new", port_file)
    threading.Event().wait()
