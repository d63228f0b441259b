"""Another process's server on a loopback port: answers every request 200 with the body of a
kuv-server's "/health" and an X-Decoy header, and writes each request's path to LOG. Prints its
port once it listens; binds first, so a kuv-server started on that port cannot.

    decoy.py LOG"""
import http.server
import sys

BODY = b'{"status":"ok","schema_version":13}'


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        with open(sys.argv[1], "a") as log:
            log.write(self.path + "\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.send_header("X-Decoy", "1")
        self.end_headers()
        self.wfile.write(BODY)

    do_GET = do_POST = do_PUT = do_DELETE = answer

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
