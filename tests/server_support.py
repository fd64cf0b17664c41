"""What the tests of insertion-plan-server share: a server on a free loopback
port, exchanges over plain sockets and http.client, the answers the library
gives for the same documents, and documents that take a known while to plan."""

import gzip
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time

import converted_instances

SERVER = os.environ["INSERTION_PLAN_SERVER"]
TOOL = os.environ["INSERTION_PLAN"]
SOURCE_DIR = os.environ.get("INSERTION_HEURISTICS_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
DEADLINE_PASSED_TEXT = "planning stopped: its deadline passed"


def read(path):
    with open(path, "rb") as file:
        return file.read()


def example_documents():
    """(name, bytes) of the bundled examples and the small converted instances."""
    documents = [(name, read(os.path.join(EXAMPLES, name)))
                 for name in sorted(os.listdir(EXAMPLES)) if name.endswith(".json")]
    return documents + [(name + ".json", read(path))
                        for name, path in converted_instances.converted(converted_instances.SMALL)]


def slow_document(windows, parcels):
    """One courier carrying `parcels` parcels to one drop node of `windows`
    windows: planning grows about as windows x parcels^2 (1000 x 300 takes
    about 0.2 s, 2000 x 600 about 1.4 s, 4000 x 1200 about 10 s on a 2020s
    core)."""
    return json.dumps({
        "num_plans_to_create": 1, "starts": [0], "car_duration_matrix": [[0, 1], [1, 0]],
        "drop_nodes": [1], "drop_service_time": 1,
        "node_time_windows": [{"node": 1, "from_time": i, "to_time": i + 1, "weight": 1} for i in range(windows)],
        "deliveries_in_progress": [[0, 1]] * parcels}, separators=(",", ":")).encode()


_references = {}


def reference(document):
    """What GOInsertionHeuristics returns for the document, through the
    command line (which calls the same core function, in any build): the
    solution document, or the error text."""
    if document not in _references:
        with tempfile.NamedTemporaryFile(suffix=".json") as file:
            file.write(document)
            file.flush()
            done = subprocess.run([TOOL, file.name], capture_output=True, timeout=120)
        if done.returncode == 0:
            _references[document] = done.stdout.decode().rstrip("\n")
        else:
            assert done.returncode == 1, done.stderr
            # The error text comes after the planner's log lines, if any.
            _references[document] = done.stderr.decode().rstrip("\n").split("\n")[-1]
    return _references[document]


def reference_decisions(document, *options):
    """The decisions document insertion-plan --decisions writes for it."""
    done = subprocess.run([TOOL, "--decisions", "-", *options, "-"], input=document, capture_output=True,
                          timeout=120)
    return done.stdout.decode()


def expected_body(status, document):
    """The body /plan answers with, from the library's result text."""
    text = reference(document)
    return text if status == 200 else json.dumps({"error": text})


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # lower-case names
        self.body = body

    def text(self):
        body = self.body
        if self.headers.get("content-encoding") == "gzip":
            body = gzip.decompress(body)
        return body.decode()

    def json(self):
        return json.loads(self.text())


def parse_answer(data):
    """The first HTTP answer in `data` (bytes), read by Content-Length."""
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    return Answer(status, headers, rest[:length]), rest[length:]


def receive_answer(sock, timeout=10):
    """Reads one whole answer from the socket (its head, then its body by
    Content-Length), without waiting for the connection to close."""
    sock.settimeout(timeout)
    received = b""
    while True:
        head, found, rest = received.partition(b"\r\n\r\n")
        if found:
            length = re.search(rb"(?im)^content-length:\s*(\d+)", head)
            if len(rest) >= (int(length.group(1)) if length else 0):
                return parse_answer(received)[0]
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("connection closed before a whole answer: %r" % received[:200])
        received += chunk


class Connection(http.client.HTTPConnection):
    """http.client sends a request's head and body apart: without TCP_NODELAY
    a small body waits for the server's delayed acknowledgement of the head."""

    def connect(self):
        super().connect()
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


class Server:
    """insertion-plan-server on 127.0.0.1 and a port it picked itself; its
    standard output and error go to files, read back by the tests."""

    def __init__(self, *arguments, start_timeout=20, environment=None):
        self.directory = tempfile.TemporaryDirectory()
        self.stdout_path = os.path.join(self.directory.name, "stdout")
        self.stderr_path = os.path.join(self.directory.name, "stderr")
        with open(self.stdout_path, "wb") as stdout, open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen([SERVER, "--listen", "127.0.0.1:0", *arguments],
                                            stdout=stdout, stderr=stderr, env=dict(os.environ, **(environment or {})))
        deadline = time.monotonic() + start_timeout
        self.port = None
        while self.port is None:
            for event in self.events():
                if event.get("event") == "listening":
                    self.port = int(event["address"].rsplit(":", 1)[1])
            if self.port is None:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.kill()
                    raise AssertionError("server did not start: " + read(self.stderr_path).decode())
                time.sleep(0.02)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.kill()
        self.directory.cleanup()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def signal(self, number):
        self.process.send_signal(number)

    def wait(self, timeout):
        return self.process.wait(timeout=timeout)

    def lines(self):
        return read(self.stderr_path).decode().splitlines()

    def events(self):
        """Every JSON line on standard error: events and access-log lines."""
        parsed = []
        for line in self.lines():
            try:
                parsed.append(json.loads(line))
            except ValueError:
                pass  # a line being written
        return parsed

    def access_log(self, until_path=None, seconds=10):
        """The access-log lines; with until_path, once one for that path is
        there (the server writes a line after its answer has gone out)."""
        deadline = time.monotonic() + seconds
        while True:
            entries = [entry for entry in self.events() if "status" in entry]
            if until_path is None or any(entry["path"] == until_path for entry in entries):
                return entries
            if time.monotonic() > deadline:
                raise AssertionError(f"no access-log line for {until_path} within {seconds} s")
            time.sleep(0.01)

    def standard_output(self):
        return read(self.stdout_path).decode()

    def rss_kib(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS")

    def connection(self, timeout=30):
        return Connection("127.0.0.1", self.port, timeout=timeout)

    def socket(self, timeout=10):
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)

    def request(self, method, path, body=None, headers=None, timeout=60):
        connection = self.connection(timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return Answer(response.status, {k.lower(): v for k, v in response.getheaders()}, response.read())
        finally:
            connection.close()

    def post(self, path, body, headers=None, timeout=60):
        return self.request("POST", path, body, headers, timeout)

    def metrics(self):
        """Samples of GET /metrics: {'name{labels}': value}."""
        samples = {}
        for line in self.request("GET", "/metrics").text().splitlines():
            if line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                samples[name] = float(value)
        return samples

    def wait_for_metric(self, name, value, timeout=10):
        deadline = time.monotonic() + timeout
        while self.metrics().get(name) != value:
            if time.monotonic() > deadline:
                raise AssertionError("%s never became %s: %s" % (name, value, self.metrics().get(name)))
            time.sleep(0.01)


def exchange(sock, data, timeout=10):
    """Sends raw bytes and reads until the server closes or `timeout` passes;
    returns what came back."""
    sock.sendall(data)
    return read_until_closed(sock, timeout)


def read_until_closed(sock, timeout=10):
    sock.settimeout(timeout)
    received = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            break
        if not chunk:
            break
        received += chunk
    return received


def closed_by_server(sock, timeout):
    """True when the server ends the connection within `timeout`."""
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def project_version():
    """The one version number, from VERSION at the project root."""
    with open(os.path.join(SOURCE_DIR, "VERSION")) as version:
        return version.read().strip()


def free_port():
    """A port free now, for a program that cannot report the one it got."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def terminate(process, timeout=10):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
