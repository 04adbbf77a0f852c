#!/usr/bin/python3
"""A remote camera's HTTP API for tests: python3 camera.py DIR

Listens on 127.0.0.1 at a free port and writes it to DIR/port once listening. Every request reads
DIR/routes.json afresh, so a test can change the answers between requests:
  {"GET /api/v1/marninfo": {"status": 200, "body": "{...}", "size": 0, "delay": 0.0, "silent": false}}
"size" > 0 answers that many bytes of "x" instead of "body"; "silent" accepts the request and never
answers. A request without a route is answered 404 with an empty body. Every request is appended to
DIR/requests.jsonl as {"method", "path", "headers", "body", "extra"} where "body" is what the
Content-Length announced and "extra" any bytes the client sent after it (latin-1 texts).
"""
import json
import os
import select
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]


def routes():
    try:
        with open(os.path.join(DIR, 'routes.json')) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length > 0 else b''
        extra = b''
        # Whatever follows the announced body within a moment: a client that sends more than it
        # announced shows here.
        if select.select([self.connection], [], [], 0.2)[0]:
            extra = self.connection.recv(65536)
        record = {'method': self.command, 'path': self.path, 'headers': dict(self.headers.items()),
                  'body': body.decode('latin-1'), 'extra': extra.decode('latin-1')}
        with open(os.path.join(DIR, 'requests.jsonl'), 'a') as f:
            f.write(json.dumps(record) + '\n')
        route = routes().get(self.command + ' ' + self.path)
        if route is None:
            route = {'status': 404, 'body': ''}
        if route.get('silent'):
            time.sleep(3600)
            return
        time.sleep(float(route.get('delay', 0)))
        size = int(route.get('size', 0))
        data = b'x' * size if size > 0 else route.get('body', '').encode('utf-8')
        self.send_response(int(route.get('status', 200)))
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
with open(os.path.join(DIR, 'port.tmp'), 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(DIR, 'port.tmp'), os.path.join(DIR, 'port'))
server.serve_forever()
