"""A stand-in for the Halvex service and the maker's web site on 127.0.0.1. The program reaches it
as its HTTP proxy, so every request line carries the absolute address the program asked for."""
import http.server
import threading
import time
import urllib.parse


class Request:
    def __init__(self, handler):
        self.at = time.monotonic()
        self.request_line = handler.requestline
        self.version = handler.request_version
        self.method = handler.command
        self.target = handler.path  # absolute through a proxy: http://host/path?query
        parts = urllib.parse.urlsplit(self.target)
        self.host = parts.hostname
        self.port = parts.port
        self.path = parts.path
        self.raw_query = parts.query
        self.headers = {k.lower(): v for k, v in handler.headers.items()}

    def __repr__(self):
        return f"<{self.request_line!r} UA={self.headers.get('user-agent')!r}>"


class StandIn:
    def __init__(self, service_host, maker_host):
        self.service_host = service_host
        self.maker_host = maker_host
        self.version_text = b"v1.02"
        self.submission_answer = b"ok<br>"
        self.submission_delay = 0.0  # seconds before a submission is answered
        self.requests = []
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        standin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                req = Request(self)
                if req.host == standin.service_host and req.path == "/halvex.php":
                    body = standin.submission_answer
                    time.sleep(standin.submission_delay)
                elif req.host == standin.maker_host and req.path == "/info/ver.php":
                    body = standin.version_text
                else:
                    body = b"<html><body>not here</body></html>"
                    self.send_response(404)
                    self._finish(body, req)
                    return
                self.send_response(200)
                self._finish(body, req)

            def _finish(self, body, req):
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                with standin.changed:
                    standin.requests.append(req)
                    standin.changed.notify_all()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def submissions(self):
        with self.lock:
            return [r for r in self.requests if r.host == self.service_host and r.path == "/halvex.php"]

    def version_requests(self):
        with self.lock:
            return [r for r in self.requests if r.path == "/info/ver.php"]

    def wait_submissions(self, count, timeout):
        end = time.monotonic() + timeout
        with self.changed:
            while True:
                subs = [r for r in self.requests if r.host == self.service_host and r.path == "/halvex.php"]
                if len(subs) >= count:
                    return subs
                left = end - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"the stand-in saw {len(subs)} submissions, expected {count}")
                self.changed.wait(left)
