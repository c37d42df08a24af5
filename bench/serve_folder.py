#!/usr/bin/env python3
"""Serves one folder on 127.0.0.1 for scripts/bench: serve_folder.py FOLDER

Prints the port it listens on, then serves until it is stopped. File bodies
go out with sendfile(), so the server is never what limits a download.
"""
import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, outputfile):
        outputfile.flush()
        self.connection.sendfile(source)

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
