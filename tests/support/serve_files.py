#!/usr/bin/python3
"""Serves a folder over HTTP on 127.0.0.1 for the installer's tests; prints the port, then serves
until killed. Request lines are not logged."""
import functools
import http.server
import sys


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


handler = functools.partial(Quiet, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
