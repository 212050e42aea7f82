"""Serves a folder on 127.0.0.1 for the download tests; prints the port, then serves.

Files go out with their modification time as Last-Modified. Paths under /slow/ are
sent at about 20 KiB/s, so a download can be cancelled while it runs. /redirect/HOST/PATH
answers with a redirect to PATH on HOST (a name of this machine) at the same port.
  media_server.py ROOT [REQUEST_LOG]   REQUEST_LOG gets the path of every request, a line each,
                                       "#sent PATH" when a slow path has gone out whole, and
                                       "#cookie HOST PATH COOKIE" for a request that carried cookies
"""
import functools
import http.server
import os
import sys
import time

CHUNK = 4096
PAUSE = 0.2


class Handler(http.server.SimpleHTTPRequestHandler):
    request_log = None

    def log_line(self, line):
        if self.request_log:
            with open(self.request_log, "a", encoding="utf-8") as log:
                log.write(line + "\n")

    def do_GET(self):
        self.log_line(self.path)
        cookie = self.headers.get("Cookie")
        if cookie is not None:
            self.log_line("#cookie %s %s %s" % (self.headers.get("Host", ""), self.path, cookie))
        if self.path.startswith("/redirect/"):
            host, _, rest = self.path[len("/redirect/"):].partition("/")
            self.send_response(302)
            self.send_header("Location", "http://%s:%d/%s" % (host, self.server.server_address[1], rest))
            self.send_header("Content-Length", "0")
            return self.end_headers()
        if not self.path.startswith("/slow/"):
            return super().do_GET()
        file_path = os.path.join(self.directory, self.path[len("/slow/"):])
        if not os.path.isfile(file_path):
            return self.send_error(404)
        self.send_response(200)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Content-Length", str(os.path.getsize(file_path)))
        self.end_headers()
        try:
            with open(file_path, "rb") as media:
                chunk = media.read(CHUNK)
                while chunk:
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    chunk = media.read(CHUNK)
                    if not chunk:
                        # Before the client can have used the last bytes.
                        self.log_line("#sent " + self.path)
                        break
                    time.sleep(PAUSE)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


def main():
    Handler.request_log = sys.argv[2] if len(sys.argv) > 2 else None
    handler = functools.partial(Handler, directory=sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
