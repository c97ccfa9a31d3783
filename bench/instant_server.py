# SPDX-License-Identifier: MIT
"""A registration server on loopback that answers every POST at once with
{}, reading the body in pieces, for benchmarks of the client alone."""

import http.server
import socketserver
import threading


class Sink(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body go out in two writes: with Nagle's algorithm
    # on, the body waits for the client's delayed acknowledgement of the
    # head, 40 ms a request that would be the sink's, not the client's.
    disable_nagle_algorithm = True

    def do_POST(self):
        left = int(self.headers.get("Content-Length", 0))
        while left > 0:
            got = self.rfile.read(min(left, 1 << 20))
            if not got:
                break
            left -= len(got)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def start():
    """The server, serving on a thread of its own, and its URL."""
    server = Server(("127.0.0.1", 0), Sink)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]
