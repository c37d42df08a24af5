#!/usr/bin/env python3
"""Serves one folder on 127.0.0.1 for scripts/bench: serve_folder.py FOLDER

Prints the port it listens on, then serves until it is stopped. File bodies
go out with sendfile(), so the server is never what limits a download; a
single Range (`bytes=a-b`, `a-`, `-n`) is answered with 206, as downloaders
that fetch in chunks expect.
"""
import functools
import http.server
import os
import re
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def send_head(self):
        self.span = None
        path = self.translate_path(self.path)
        wanted = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", "").strip())
        if not wanted or not os.path.isfile(path) or wanted.groups() == ("", ""):
            return super().send_head()
        size = os.path.getsize(path)
        first, last = wanted.groups()
        if first == "":
            start, end = max(0, size - int(last)), size - 1
        else:
            start, end = int(first), min(int(last), size - 1) if last else size - 1
        if start >= size or start > end:
            self.send_error(416)
            return None
        source = open(path, "rb")
        self.send_response(206)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        self.span = (start, end - start + 1)
        return source

    def copyfile(self, source, outputfile):
        outputfile.flush()
        offset, count = self.span or (0, None)
        try:
            self.connection.sendfile(source, offset, count)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading; nothing to report

    def end_headers(self):
        self.send_header("Accept-Ranges", "bytes")
        super().end_headers()

    def log_message(self, format, *args):
        pass


def main():
    folder = os.path.abspath(sys.argv[1])
    handler = functools.partial(Handler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
