"""insertion-plan-server at its edges: bodies in gzip members whole, several
or cut off, NUL bytes, absolute-form targets, the admin lane outside
admission and the connection limit, overload answered on connections kept
open, the metrics checked by promtool, the client address behind a trusted
proxy, and a table of hostile probes after each of which the server is
healthy and, over the whole table, its memory flat. All traffic is on
127.0.0.1; every wait is bounded."""

import contextlib
import gzip
import json
import os
import shutil
import socket
import subprocess
import threading
import time
import unittest
import zlib

import converted_instances
from server_support import (SERVER, Server, closed_by_server, example_documents, exchange, expected_body,
                            parse_answer, read, read_until_closed, receive_answer, reference, reference_decisions,
                            slow_document)

WORKED_EXAMPLE = dict(example_documents())["worked_example.json"]
ENDPOINTS = {"/plan": "POST", "/explain": "POST", "/check": "POST", "/decisions": "POST", "/healthz": "GET", "/readyz": "GET",
             "/version": "GET", "/metrics": "GET"}


def post_bytes(path, body, headers=b""):
    return b"POST %s HTTP/1.1\r\nHost: x\r\n%sContent-Length: %d\r\n\r\n" % (path, headers, len(body)) + body


def gzip_header():
    return b"Content-Encoding: gzip\r\n"


@contextlib.contextmanager
def busy_planner(plan_timeout, *arguments):
    """A server of one planning thread and no queue place, planning a
    document that runs until `plan_timeout`: (server, the planning socket)."""
    with Server("--threads", "1", "--queue", "0", "--plan-timeout", str(plan_timeout), *arguments) as server:
        with server.socket() as planning:
            planning.sendall(post_bytes(b"/plan", slow_document(4000, 1200)))
            server.wait_for_metric("insertion_plan_server_requests_in_flight", 1)
            yield server, planning


class LargeBodyTest(unittest.TestCase):
    """A /plan body above 512 KiB goes to its planning thread from its first
    bytes; with one thread to each plan (as when every core is taken), that
    thread reads the document's matrix while the rest arrives. Sent in
    pieces with pauses between them, the body gives the library's answer, and
    its faults the statuses any body gets, the planning thread free after each."""

    environment = {"INSERTION_HEURISTICS_THREADS": "1"}

    @classmethod
    def setUpClass(cls):
        cls.server = Server("--threads", "2", "--timeout", "2", environment=cls.environment)
        cls.document = read(converted_instances.convert("lc1_2_1"))
        assert len(cls.document) > 512 * 1024

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()

    @staticmethod
    def send_in_pieces(sock, data, pieces):
        step = -(-len(data) // pieces)
        for start in range(0, len(data), step):
            sock.sendall(data[start:start + step])
            # Short pauses: a body that stalls longer is read whole first.
            time.sleep(0.002)

    def assert_planner_free(self):
        self.server.wait_for_metric("insertion_plan_server_requests_in_flight", 0)
        self.server.wait_for_metric("insertion_plan_server_requests_queued", 0)
        self.assertEqual(self.server.post("/plan", self.document).body.decode(), reference(self.document))

    def test_answers_as_the_library_however_the_body_arrives(self):
        instance = json.loads(self.document)
        matrix_last = dict((key, value) for key, value in instance.items() if key != "car_duration_matrix")
        matrix_last["car_duration_matrix"] = instance["car_duration_matrix"]
        cases = [("as converted", self.document, 200),
                 ("the matrix last", json.dumps(matrix_last).encode(), 200),
                 ("a string in a row", self.document.replace(b"]", b', "x"]', 1), 400),
                 ("cut inside the matrix", self.document[:len(self.document) // 2], 400)]
        for name, document, status in cases:
            for pieces in (1, 40):
                with self.subTest(name, pieces=pieces), self.server.socket(timeout=60) as sock:
                    self.send_in_pieces(sock, post_bytes(b"/plan", document), pieces)
                    answer = receive_answer(sock, timeout=60)
                    self.assertEqual(answer.status, status)
                    self.assertEqual(answer.body.decode(), expected_body(status, document))

    def test_a_nul_deep_in_the_body_is_refused_and_the_connection_kept(self):
        at = len(self.document) * 3 // 4
        body = self.document[:at] + b"\x00" + self.document[at + 1:]
        with self.server.socket(timeout=60) as sock:
            self.send_in_pieces(sock, post_bytes(b"/plan", body) + post_bytes(b"/plan", self.document), 40)
            refused = receive_answer(sock)
            self.assertEqual(refused.status, 400)
            self.assertEqual(refused.json()["error"],
                             "request body holds a NUL byte at byte %d; a JSON document has none" % at)
            self.assertEqual(receive_answer(sock, timeout=60).body.decode(), reference(self.document))

    def test_an_answer_larger_than_the_socket_takes_at_once_arrives_whole(self):
        # A client slow to read: the planning thread sends what the socket
        # takes, the connection writes the rest, and the connection goes on.
        decisions = reference_decisions(self.document)
        self.assertGreater(len(decisions), 100000)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.settimeout(60)
            sock.connect(("127.0.0.1", self.server.port))
            sock.sendall(post_bytes(b"/decisions", self.document))
            time.sleep(0.5)
            answer = receive_answer(sock, timeout=60)
            self.assertEqual((answer.status, answer.body.decode()), (200, decisions))
            sock.sendall(post_bytes(b"/plan", self.document))
            self.assertEqual(receive_answer(sock, timeout=60).body.decode(), reference(self.document))

    def test_a_stalled_body_gives_its_planning_thread_back(self):
        request = post_bytes(b"/plan", self.document)
        small = WORKED_EXAMPLE
        stalled = [self.server.socket(timeout=60) for _ in range(2)]  # as many as planning threads
        try:
            for sock in stalled:
                sock.sendall(request[:100000])
            time.sleep(0.1)
            start = time.monotonic()
            self.assertEqual(self.server.post("/plan", small).body.decode(), reference(small))
            # Held until the 2 s body timeout, the threads would have kept it waiting.
            self.assertLess(time.monotonic() - start, 1.5)
            for sock in stalled:
                sock.sendall(request[100000:])
                answer = receive_answer(sock, timeout=60)
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.body.decode(), reference(self.document))
        finally:
            for sock in stalled:
                sock.close()
        self.assert_planner_free()

    def test_a_body_cut_off_or_too_slow_frees_its_planning_thread(self):
        request = post_bytes(b"/plan", self.document)
        # Twice the planning threads gone mid-body: one thread still held would show.
        for _ in range(4):
            with self.server.socket() as sock:
                sock.sendall(request[:len(request) // 2])
                time.sleep(0.05)
        self.assert_planner_free()
        with self.server.socket() as sock:
            start = time.monotonic()
            sock.sendall(request[:100000])
            answer = receive_answer(sock, timeout=6)
            self.assertEqual(answer.status, 408)
            self.assertGreaterEqual(time.monotonic() - start, 2 - 0.05)
        self.assert_planner_free()


class LargeBodyOnTeamTest(LargeBodyTest):
    """The same with cores to spare for a plan: the body is handed over in
    pieces, and where the machine has the cores, pool workers read the rows
    the planning thread lays out."""

    environment = {"INSERTION_HEURISTICS_THREADS": "4"}


class BodyEdgesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server("--threads", "2", "--max-body", "1000000", "--timeout", "2")

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()

    def exchange(self, data):
        with self.server.socket() as sock:
            sock.sendall(data)
            return receive_answer(sock)

    def test_gzip_members_whole_several_or_cut_off(self):
        compressed = gzip.compress(WORKED_EXAMPLE)
        half = len(WORKED_EXAMPLE) // 2
        two_members = gzip.compress(WORKED_EXAMPLE[:half]) + gzip.compress(WORKED_EXAMPLE[half:])
        deflated = zlib.compress(WORKED_EXAMPLE)
        cases = [
            ("one member", compressed, gzip_header(), 200),
            ("two members, one document", two_members, gzip_header(), 200),
            ("deflate", deflated, b"Content-Encoding: deflate\r\n", 200),
            ("trailer cut off", compressed[:-4], gzip_header(), 400),
            ("half a member", compressed[:len(compressed) // 2], gzip_header(), 400),
            ("garbage after a member", compressed + b"garbage!", gzip_header(), 400),
            ("bytes after a deflate stream", deflated + b"x", b"Content-Encoding: deflate\r\n", 400),
        ]
        for name, body, headers, status in cases:
            with self.subTest(name):
                answer = self.exchange(post_bytes(b"/plan", body, headers))
                self.assertEqual(answer.status, status, answer.body)
                if status == 200:
                    self.assertEqual(answer.text(), reference(WORKED_EXAMPLE))
                else:
                    self.assertIn("encoding is malformed", answer.json()["error"])

    def test_chunked_gzip_is_inflated_as_it_arrives(self):
        compressed = gzip.compress(WORKED_EXAMPLE)
        chunks = b"".join(b"%x\r\n%s\r\n" % (len(compressed[i:i + 7]), compressed[i:i + 7])
                          for i in range(0, len(compressed), 7)) + b"0\r\n\r\n"
        answer = self.exchange(b"POST /plan HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n"
                               + chunks)
        self.assertEqual((answer.status, answer.text()), (200, reference(WORKED_EXAMPLE)))

    def test_a_nul_in_the_body_is_refused_and_names_its_place(self):
        document = b'{"num_plans_to_create": 1, "starts": [0]}'
        for name, body, headers in [("plain", document + b"\x00{", b""),
                                    ("inside gzip", gzip.compress(document + b"\x00{"), gzip_header())]:
            with self.subTest(name):
                answer = self.exchange(post_bytes(b"/plan", body, headers))
                self.assertEqual(answer.status, 400)
                self.assertEqual(answer.json()["error"],
                                 "request body holds a NUL byte at byte %d; a JSON document has none" % len(document))
        # Read whole, the refused body leaves the connection usable.
        with self.server.socket() as sock:
            sock.sendall(post_bytes(b"/plan", document + b"\x00") + post_bytes(b"/plan", document))
            self.assertEqual(receive_answer(sock).status, 400)
            self.assertEqual(receive_answer(sock).body.decode(), reference(document))

    def test_a_nul_in_the_head_is_refused(self):
        for name, head in [("in a value", b"GET /healthz HTTP/1.1\r\nX-A: a\x00b\r\n\r\n"),
                           ("in a name", b"GET /healthz HTTP/1.1\r\nX-\x00A: b\r\n\r\n"),
                           ("in the target", b"GET /health\x00z HTTP/1.1\r\n\r\n")]:
            with self.subTest(name), self.server.socket() as sock:
                answer, _ = parse_answer(exchange(sock, head, timeout=5))
                self.assertEqual(answer.status, 400)

    def test_absolute_form_targets_name_their_path(self):
        cases = [(b"GET http://planner.example:8080/healthz HTTP/1.1\r\nHost: planner.example\r\n\r\n", 200),
                 (b"GET HTTP://planner.example/readyz?x=1 HTTP/1.1\r\n\r\n", 200),
                 (b"GET http://planner.example/nowhere HTTP/1.1\r\n\r\n", 404),
                 (post_bytes(b"http://planner.example/plan", WORKED_EXAMPLE), 200)]
        for data, status in cases:
            with self.subTest(data[:40]):
                answer = self.exchange(data)
                self.assertEqual(answer.status, status)
        self.assertEqual(self.exchange(cases[-1][0]).body.decode(), reference(WORKED_EXAMPLE))


class LanesTest(unittest.TestCase):
    """The admin endpoints are answered while planning and connections are full."""

    def test_admin_endpoints_answer_while_every_planner_is_busy(self):
        with busy_planner(5) as (server, _):
            for path in ("/healthz", "/readyz", "/version", "/metrics"):
                with self.subTest(path):
                    start = time.monotonic()
                    self.assertEqual(server.request("GET", path).status, 200)
                    self.assertLess(time.monotonic() - start, 0.5)

    def test_beyond_the_connection_limit_one_request_is_served_and_the_connection_closed(self):
        with Server("--threads", "1", "--connections", "2") as server:
            held = [server.socket(), server.socket()]
            for sock in held:
                sock.sendall(b"GET /healthz HTTP/1.1\r\n\r\n")
                self.assertEqual(receive_answer(sock).status, 200)
            # Slow sockets holding every place do not keep probes or work out:
            # a request sent at once is answered, then its connection closes.
            for data, expected in [(b"GET /healthz HTTP/1.1\r\n\r\n", '{"status": "alive"}'),
                                   (post_bytes(b"/plan", WORKED_EXAMPLE), reference(WORKED_EXAMPLE))]:
                with self.subTest(data[:20]), server.socket() as probe:
                    probe.sendall(data)
                    answer, rest = parse_answer(read_until_closed(probe, timeout=5))
                    self.assertEqual((answer.status, answer.body.decode(), rest), (200, expected, b""))
                    self.assertEqual(answer.headers["connection"], "close")
            self.assertGreaterEqual(server.metrics()["insertion_plan_server_open_connections"], 2)
            for sock in held:
                sock.close()

    def test_beyond_the_connection_limit_refused_work_is_read_before_its_503(self):
        with busy_planner(5, "--connections", "1") as (server, _), server.socket() as work:
            # The body is read whole, then a 503 the client can read, and an
            # orderly close rather than a reset.
            work.sendall(post_bytes(b"/plan", b" " * 500_000 + WORKED_EXAMPLE))
            answer, rest = parse_answer(read_until_closed(work, timeout=5))
            self.assertEqual((answer.status, answer.headers["retry-after"], rest), (503, "1", b""))
            self.assertIn("overloaded", answer.json()["error"])
            self.assertEqual(answer.headers["connection"], "close")


class OverloadKeepsServingTest(unittest.TestCase):
    def test_a_503_to_a_request_read_whole_keeps_the_connection(self):
        with busy_planner(3) as (server, planning), server.socket() as sock:
            for _ in range(3):
                sock.sendall(post_bytes(b"/plan", WORKED_EXAMPLE))
                answer = receive_answer(sock)
                self.assertEqual(answer.status, 503)
                self.assertEqual(answer.headers["retry-after"], "1")
                self.assertNotEqual(answer.headers.get("connection"), "close")
            # Still open: the next request on it is answered.
            sock.sendall(b"GET /healthz HTTP/1.1\r\n\r\n")
            self.assertEqual(receive_answer(sock).status, 200)
            # Once the planner is free, work on the same connection is planned.
            self.assertEqual(receive_answer(planning, timeout=10).status, 504)
            sock.sendall(post_bytes(b"/plan", WORKED_EXAMPLE))
            self.assertEqual(receive_answer(sock).body.decode(), reference(WORKED_EXAMPLE))

    def test_a_refused_body_is_dropped_to_its_last_byte(self):
        # 1 MB, far beyond what the head's buffer holds, in pieces with pauses;
        # what the client does after its last byte, and what it gets back.
        request = post_bytes(b"/plan", b" " * 1_000_000 + WORKED_EXAMPLE)
        last_close = b"GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n"
        cases = [
            ("the next request right behind the body", [request[:50_000], request[50_000:700_000],
                                                        request[700_000:] + last_close], [503, 200]),
            ("the body ends in the head's packet", [request[:-5], request[-5:] + last_close], [503, 200]),
            ("the client stalls mid-body", [request[:600_000]], [408]),
            ("the client goes away mid-body", [request[:600_000]], []),
        ]
        for name, pieces, statuses in cases:
            with self.subTest(name), busy_planner(3, "--timeout", "1") as (server, _):
                received_before = server.metrics()["insertion_plan_server_received_bytes_total"]
                with server.socket() as sock:
                    for piece in pieces:
                        sock.sendall(piece)
                        time.sleep(0.1)
                    if statuses:
                        rest = read_until_closed(sock, timeout=5)
                    else:
                        sock.shutdown(socket.SHUT_WR)
                        rest = b""
                    answers = []
                    while rest:
                        answer, rest = parse_answer(rest)
                        answers.append(answer.status)
                    self.assertEqual(answers, statuses)
                self.assertEqual(server.request("GET", "/healthz").status, 200)
                if statuses == [503, 200]:
                    self.assertGreaterEqual(server.metrics()["insertion_plan_server_received_bytes_total"],
                                            received_before + len(request) + len(last_close))


class MetricsTest(unittest.TestCase):
    def test_promtool_accepts_the_metrics_with_every_family(self):
        with Server("--threads", "1") as server:
            server.post("/plan", WORKED_EXAMPLE)
            server.request("GET", "/nowhere")
            text = server.request("GET", "/metrics").text()
        for family in ("insertion_plan_server_request_duration_seconds_bucket",
                       "insertion_plan_server_queue_wait_seconds_bucket", "insertion_plan_server_open_connections",
                       "process_cpu_seconds_total", "process_resident_memory_bytes", "process_open_fds",
                       "process_start_time_seconds"):
            self.assertRegex(text, r"(?m)^%s(\{[^}]*\})? [0-9.e+]+$" % family)
        samples = dict(line.rsplit(" ", 1) for line in text.splitlines() if line and not line.startswith("#"))
        self.assertEqual(samples['insertion_plan_server_request_duration_seconds_count{endpoint="/plan"}'], "1")
        self.assertEqual(samples['insertion_plan_server_queue_wait_seconds_count{endpoint="/plan"}'], "1")
        self.assertGreater(float(samples["process_resident_memory_bytes"]), 1e6)
        self.assertLess(abs(float(samples["process_start_time_seconds"]) - time.time()), 120)
        promtool = shutil.which("promtool")
        if promtool is None:
            self.skipTest("promtool is not installed (.ci/run installs Debian's prometheus)")
        done = subprocess.run([promtool, "check", "metrics"], input=text.encode(), capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


class ForwardedForTest(unittest.TestCase):
    def remote_of(self, server, headers):
        logged = len([entry for entry in server.access_log() if entry["path"] == "/version"])
        server.request("GET", "/version", headers=headers)
        deadline = time.monotonic() + 10
        while len(entries := [entry for entry in server.access_log() if entry["path"] == "/version"]) == logged:
            self.assertLess(time.monotonic(), deadline, "no access-log line for the request")
            time.sleep(0.01)
        return entries[-1]["remote"]

    def test_the_client_address_is_taken_from_trusted_proxies_only(self):
        forwarded = {"X-Forwarded-For": "198.51.100.9, 203.0.113.7"}
        with Server("--threads", "1", "--trusted-proxy", "127.0.0.1") as trusting:
            self.assertEqual(self.remote_of(trusting, forwarded), "203.0.113.7")
            self.assertRegex(self.remote_of(trusting, {}), r"^127\.0\.0\.1:\d+$")
        with Server("--threads", "1", "--trusted-proxy", "192.0.2.1") as other:
            self.assertRegex(self.remote_of(other, forwarded), r"^127\.0\.0\.1:\d+$")


class HelpTest(unittest.TestCase):
    def test_help_lists_every_endpoint(self):
        done = subprocess.run([SERVER, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0)
        for path in ENDPOINTS:
            self.assertRegex(done.stdout, r"(?m)(^|[ ,:])%s\b" % path)


def deep_json(depth):
    return b"[" * depth + b"]" * depth


class HostileTest(unittest.TestCase):
    """Each probe with the status it gets; after each the server answers, and
    over two passes of the table its resident memory stays flat."""

    TIMEOUT = 1.0
    MAX_BODY = 1 << 20
    GROWTH_BOUND_KIB = 4 * 1024

    def probes(self):
        bomb = gzip.compress(b" " * (64 << 20))  # 64 MiB of spaces in about 64 KiB
        endless_chunks = b"4000\r\n" + b" " * 0x4000 + b"\r\n"
        return [
            ("garbage line", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400),
            ("no version", b"GET /healthz\r\n\r\n", 400),
            ("unknown version", b"GET /healthz HTTP/7.0\r\n\r\n", 400),
            ("space in target", b"GET /heal thz HTTP/1.1\r\n\r\n", 400),
            ("header without colon", b"GET /healthz HTTP/1.1\r\nNoColon\r\n\r\n", 400),
            ("100 KB header", b"GET /healthz HTTP/1.1\r\nX-Big: " + b"a" * 100_000 + b"\r\n\r\n", 431),
            ("10,000 headers", b"GET /healthz HTTP/1.1\r\n" + b"X-A: b\r\n" * 10_000 + b"\r\n", 431),
            ("over-limit body with a length", b"POST /plan HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % (self.MAX_BODY + 1)
             + b" " * 1000, 413),
            ("over-limit body without a length", b"POST /plan HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
             + endless_chunks * 80, 413),
            ("never-ending chunked body", b"POST /plan HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
             + endless_chunks * 8, 408),
            ("HTTP/1.0", b"GET /version HTTP/1.0\r\n\r\n", 200),
            ("Expect: 100-continue", b"POST /check HTTP/1.1\r\nExpect: 100-continue\r\nConnection: close\r\n"
             b"Content-Length: 2\r\n\r\n{}", 200),
            ("gzip bomb", post_bytes(b"/plan", bomb, gzip_header()), 413),
            ("100,000-deep JSON", post_bytes(b"/plan", deep_json(100_000)), 400),
            ("traversal", b"GET /../../etc/passwd HTTP/1.1\r\n\r\n", 404),
            ("encoded traversal", b"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n", 404),
            ("traversal to an endpoint", b"GET /metrics/../healthz HTTP/1.1\r\n\r\n", 404),
        ]

    def run_probe(self, server, name, data, status):
        with server.socket() as sock:
            try:
                sock.sendall(data)
            except (BrokenPipeError, ConnectionResetError):
                pass  # refused before all of it was sent: the answer is still there to read
            received = read_until_closed(sock, timeout=self.TIMEOUT + 4)
        answer, rest = parse_answer(received)
        while answer.status == 100:  # the interim answer to Expect: 100-continue
            answer, rest = parse_answer(rest)
        self.assertEqual(answer.status, status, "%s: %r" % (name, received[:200]))

    def special_probes(self, server):
        """Probes that are a behaviour rather than bytes."""
        # Slowloris: a byte of head every 0.3 s is cut off at the request's deadline.
        with server.socket() as sock:
            sock.sendall(b"GET /healthz HTTP/1.1\r\n")
            start = time.monotonic()
            received = b""
            while time.monotonic() - start < self.TIMEOUT + 3 and not received:
                try:
                    sock.sendall(b"X")
                except (BrokenPipeError, ConnectionResetError):
                    break
                sock.settimeout(0.3)
                try:
                    received = sock.recv(65536)
                except socket.timeout:
                    pass
            self.assertEqual(parse_answer(received + read_until_closed(sock, 2))[0].status, 408)
        # Gone mid-body: nothing stays admitted.
        with server.socket() as sock:
            sock.sendall(b"POST /plan HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + b" " * 500)
        server.wait_for_metric("insertion_plan_server_requests_queued", 0)
        # Pipelined: three requests in one write, three answers in order.
        with server.socket() as sock:
            sock.sendall(b"GET /healthz HTTP/1.1\r\n\r\n" + post_bytes(b"/plan", WORKED_EXAMPLE)
                         + b"GET /version HTTP/1.1\r\nConnection: close\r\n\r\n")
            received = read_until_closed(sock, timeout=5)
        first, rest = parse_answer(received)
        second, rest = parse_answer(rest)
        third, rest = parse_answer(rest)
        self.assertEqual((first.status, second.body.decode(), third.status, rest),
                         (200, reference(WORKED_EXAMPLE), 200, b""))
        # Every method on every path: the right one served, the others 405 with Allow.
        for path, method in ENDPOINTS.items():
            for tried in ("GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
                answer = server.request(tried, path, body=b"{}" if tried not in ("GET", "HEAD") else None)
                fits = tried == method or (method == "GET" and tried == "HEAD")
                if fits:
                    self.assertNotEqual(answer.status, 405, tried + " " + path)
                else:
                    self.assertEqual(answer.status, 405, tried + " " + path)
                    self.assertEqual(answer.headers["allow"], "GET, HEAD" if method == "GET" else "POST")

    def test_every_probe_gets_its_status_and_leaves_the_server_healthy(self):
        with Server("--threads", "2", "--timeout", str(self.TIMEOUT), "--max-body", str(self.MAX_BODY)) as server:
            memory = []
            for _ in range(2):
                for name, data, status in self.probes():
                    with self.subTest(name):
                        self.run_probe(server, name, data, status)
                        self.assertEqual(server.request("GET", "/healthz").status, 200)
                self.special_probes(server)
                memory.append(server.rss_kib())
            print("\nresident memory after each pass of the hostile table: %s KiB" % memory)
            # Sanitizers keep freed memory in quarantine: only a plain build's memory means something.
            if os.environ.get("INSERTION_PLAN_SERVER_PLAIN_BUILD"):
                self.assertLess(memory[1] - memory[0], self.GROWTH_BOUND_KIB)


if __name__ == "__main__":
    unittest.main()
