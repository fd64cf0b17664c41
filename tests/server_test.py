"""insertion-plan-server: answers byte for byte those of the library, every
status, HTTP that is malformed, too large, too slow or cut off, the deadline,
admission, the endpoints, the logs, the options and the drain on a signal.
All traffic is on 127.0.0.1; every wait is bounded."""

import gzip
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from server_support import (DEADLINE_PASSED_TEXT, SERVER, TOOL, Server, closed_by_server, example_documents,
                            exchange, expected_body, parse_answer, project_version, read, read_until_closed,
                            receive_answer, reference, reference_decisions, slow_document)

WORKED_EXAMPLE = dict(example_documents())["worked_example.json"]

# Documents with the status /plan gives them; the bodies come from the library.
STATUS_CASES = [
    ("null instance", b"null", 200),
    ("empty body", b"", 400),
    ("malformed", b'{"starts": [0,', 400),
    ("type mismatch", b'{"num_plans_to_create": 2.0}', 400),
    ("parcel on an empty plan", b'{"num_plans_to_create": 1, "deliveries_in_progress": [[0, 1]]}', 422),
    ("no plan holds a node", b'{"num_plans_to_create": 0, "deliveries_not_started": [[1, 2]]}', 422),
    ("negative fleet", b'{"num_plans_to_create": -1}', 422),
    ("node beyond the matrix", b'{"num_plans_to_create": 1, "starts": [0], "deliveries_not_started": [[1, 2]]}',
     422),
]


class SharedServerTest(unittest.TestCase):
    """Cases that share one server, started with SERVER_ARGUMENTS."""

    SERVER_ARGUMENTS = ("--threads", "2")

    @classmethod
    def setUpClass(cls):
        cls.server = Server(*cls.SERVER_ARGUMENTS)

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()


class PlanAnswersTest(SharedServerTest):
    """One server with default limits for the answers to whole documents."""

    def test_examples_answer_byte_for_byte_as_the_library(self):
        for name, document in example_documents():
            with self.subTest(name):
                answer = self.server.post("/plan", document)
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.headers["content-type"], "application/json")
                self.assertEqual(answer.body.decode(), reference(document))

    def test_gzip_bodies_in_and_gzip_answers_out(self):
        for name, document in example_documents():
            with self.subTest(name):
                answer = self.server.post("/plan", gzip.compress(document),
                                          {"Content-Encoding": "gzip", "Accept-Encoding": "gzip"})
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.headers.get("content-encoding"), "gzip")
                self.assertEqual(answer.text(), reference(document))

    def test_each_kind_of_answer_has_its_status(self):
        for name, document, status in STATUS_CASES:
            with self.subTest(name):
                answer = self.server.post("/plan", document)
                self.assertEqual(answer.status, status, answer.body)
                self.assertEqual(answer.headers["content-type"], "application/json")
                self.assertEqual(answer.body.decode(), expected_body(status, document))

    def test_library_log_lines_go_to_standard_output_alone(self):
        self.server.post("/plan", WORKED_EXAMPLE)
        lines = self.server.standard_output().splitlines()
        self.assertIn("insertion started", lines)
        for line in lines:
            self.assertTrue(line == "insertion started" or line.startswith("insertion finished in "), line)

    def test_access_log_has_a_json_line_per_request(self):
        answer = self.server.post("/plan?tag=1", WORKED_EXAMPLE)
        self.server.request("GET", "/nowhere")
        # Each line is written once its answer has gone out, by whichever I/O
        # thread carried it: the two may come in either order.
        self.server.access_log(until_path="/plan")
        entries = self.server.access_log(until_path="/nowhere")
        planned = [e for e in entries if e["path"] == "/plan" and e["bytes_in"] > len(WORKED_EXAMPLE)][-1]
        for key in ("time", "remote", "method", "status", "bytes_in", "bytes_out", "seconds", "queue_seconds"):
            self.assertIn(key, planned)
        self.assertEqual((planned["method"], planned["status"]), ("POST", 200))
        # The head and the body as sent.
        self.assertGreater(planned["bytes_out"], len(answer.body) + len("HTTP/1.1 200 OK\r\n\r\n"))
        self.assertLess(planned["bytes_out"], len(answer.body) + 200)
        self.assertRegex(planned["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertGreaterEqual(planned["seconds"], planned["queue_seconds"])
        nowhere = [e for e in entries if e["path"] == "/nowhere"][-1]
        self.assertEqual(nowhere["status"], 404)


class CheckTest(unittest.TestCase):
    """POST /check: the core's findings, as insertion-plan check --json prints them."""

    def test_findings_of_a_document_as_the_command_line_gives_them(self):
        documents = [WORKED_EXAMPLE, b'{"num_plans_to_create": 1, "start": [0]}', b'{"starts": [1,}']
        with Server("--threads", "1") as server:
            for document in documents:
                with self.subTest(document=document[:40]):
                    answer = server.post("/check", document)
                    done = subprocess.run([TOOL, "check", "--json", "-"], input=document,
                                          capture_output=True, timeout=60)
                    self.assertEqual((answer.status, answer.json()), (200, json.loads(done.stdout)))
            findings = server.post("/check", documents[1]).json()["findings"]
            self.assertIn("unknown-key", [finding["code"] for finding in findings])


class DecisionsTest(unittest.TestCase):
    """POST /decisions: the document insertion-plan --decisions writes."""

    def test_decisions_as_the_command_line_writes_them(self):
        unplaceable = b'{"num_plans_to_create": 1, "deliveries_not_started": [[1, 2]]}'
        with Server("--threads", "2") as server:
            for name, document in example_documents()[:4] + [("unplaceable", unplaceable)]:
                with self.subTest(name=name):
                    answer = server.post("/decisions", document)
                    self.assertEqual((answer.status, answer.body.decode()),
                                     (200, reference_decisions(document)))
            capped = server.post("/decisions?alternatives=1", WORKED_EXAMPLE)
            self.assertEqual(capped.body.decode(), reference_decisions(WORKED_EXAMPLE, "--alternatives", "1"))
            for refused, status in [(b'{"starts": [1,}', 400)]:
                self.assertEqual(server.post("/decisions", refused).status, status)
            self.assertEqual(server.post("/decisions?alternatives=-1", WORKED_EXAMPLE).status, 400)


class ExplainTest(SharedServerTest):
    """POST /explain against insertion-plan --explain-json on the same files."""

    def command_line_explanation(self, instance, solution=None):
        with tempfile.TemporaryDirectory() as directory:
            instance_path = os.path.join(directory, "instance.json")
            with open(instance_path, "wb") as file:
                file.write(instance)
            arguments = [TOOL, "--explain-json", os.path.join(directory, "out.json"), instance_path]
            if solution is not None:
                with open(os.path.join(directory, "solution.json"), "wb") as file:
                    file.write(solution)
                arguments[1:1] = ["--solution", os.path.join(directory, "solution.json")]
            subprocess.run(arguments, check=True, capture_output=True, timeout=60, env=dict(os.environ, TZ="UTC"))
            explanation = json.loads(read(os.path.join(directory, "out.json")))
        explanation["title"] = ""  # the command line names the file
        return explanation

    def test_planned_solutions_explained_as_the_command_line_does(self):
        for name, document in example_documents():
            with self.subTest(name):
                answer = self.server.post("/explain", document)
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.json(), self.command_line_explanation(document))

    def test_a_given_solution_rides_in_the_instance(self):
        solution = {"plans": [[0, 3, 4], [1, 2]], "etas": [], "etds": []}
        merged = dict(json.loads(WORKED_EXAMPLE), **solution)
        answer = self.server.post("/explain?solution=inline", json.dumps(merged))
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.json(), self.command_line_explanation(WORKED_EXAMPLE, json.dumps(solution).encode()))

    def test_faults_have_their_status(self):
        many_windows = {"num_plans_to_create": 1, "starts": [0], "car_duration_matrix": [[0]],
                        "node_time_windows": [{"node": 0, "to_time": i} for i in range(1000)],
                        "plans": [[0] * 1001]}
        cases = [
            ("malformed instance", "/explain", b"{", 400, "unexpected end of JSON input"),
            ("nothing to place on", "/explain", b'{"num_plans_to_create": 1, "deliveries_in_progress": [[0, 1]]}',
             422, "NO ASSIGNMENT FOUND (in progress)"),
            ("unknown solution parameter", "/explain?solution=file", WORKED_EXAMPLE, 400,
             "the solution parameter takes only the value inline"),
            ("malformed plans", "/explain?solution=inline", b'{"num_plans_to_create": 1, "plans": [[0,]]}', 400,
             "solution document: invalid character ']' looking for beginning of value"),
            ("a plan short", "/explain?solution=inline", WORKED_EXAMPLE, 422,
             "solution document holds 0 plans for 2 couriers"),
            ("explanation too long", "/explain?solution=inline", json.dumps(many_windows).encode(), 422,
             "the explanation would list 1002001 stops and windows, above 1000000"),
        ]
        for name, path, body, status, text in cases:
            with self.subTest(name):
                answer = self.server.post(path, body)
                self.assertEqual((answer.status, answer.json()), (status, {"error": text}))


class EndpointsTest(SharedServerTest):
    SERVER_ARGUMENTS = ("--threads", "1")

    def test_health_readiness_and_version(self):
        cases = [("/healthz", {"status": "alive"}), ("/readyz", {"ready": True}),
                 ("/version", {"name": "insertion-plan-server", "version": project_version()})]
        for path, expected in cases:
            with self.subTest(path):
                answer = self.server.request("GET", path)
                self.assertEqual((answer.status, answer.json()), (200, expected))
                head = self.server.request("HEAD", path)
                self.assertEqual((head.status, head.body), (200, b""))

    def test_unknown_paths_and_wrong_methods(self):
        cases = [("GET", "/index.html", 404, None), ("POST", "/plans", 404, None), ("GET", "/plan", 405, "POST"),
                 ("PUT", "/explain", 405, "POST"), ("POST", "/healthz", 405, "GET, HEAD"),
                 ("DELETE", "/metrics", 405, "GET, HEAD"), ("POST", "/", 405, "GET, HEAD"),
                 ("GET", "/timeline", 405, "POST"), ("GET", "/desk/missing.js", 404, None),
                 ("GET", "/desk", 404, None)]
        for method, path, status, allow in cases:
            with self.subTest(method + " " + path):
                answer = self.server.request(method, path, body=b"{}" if method != "GET" else None)
                self.assertEqual(answer.status, status)
                self.assertIn("error", answer.json())
                self.assertEqual(answer.headers.get("allow"), allow)

    def test_metrics_count_what_was_answered(self):
        before = self.server.metrics()
        for document in (WORKED_EXAMPLE, WORKED_EXAMPLE, b"{"):
            self.server.post("/plan", document)
        self.server.request("GET", "/nowhere")
        after = self.server.metrics()

        def grew(name):
            return after.get(name, 0) - before.get(name, 0)

        self.assertEqual(grew('insertion_plan_server_requests_total{endpoint="/plan",status="200"}'), 2)
        self.assertEqual(grew('insertion_plan_server_requests_total{endpoint="/plan",status="400"}'), 1)
        self.assertEqual(grew('insertion_plan_server_requests_total{endpoint="other",status="404"}'), 1)
        self.assertEqual(grew('insertion_plan_server_planning_seconds_count{endpoint="/plan"}'), 3)
        self.assertEqual(grew('insertion_plan_server_planning_seconds_bucket{endpoint="/plan",le="+Inf"}'), 3)
        self.assertGreater(grew('insertion_plan_server_planning_seconds_sum{endpoint="/plan"}'), 0)
        self.assertGreater(grew("insertion_plan_server_received_bytes_total"), 2 * len(WORKED_EXAMPLE))
        self.assertEqual(after["insertion_plan_server_requests_in_flight"], 0)
        self.assertEqual(after["insertion_plan_server_requests_queued"], 0)

    def test_metrics_are_in_the_prometheus_text_format(self):
        self.server.post("/plan", WORKED_EXAMPLE)
        answer = self.server.request("GET", "/metrics")
        self.assertTrue(answer.headers["content-type"].startswith("text/plain; version=0.0.4"))
        declared = {}
        buckets = {}  # (histogram, labels but le): the bucket counts in order
        for line in answer.text().splitlines():
            if line.startswith("# TYPE "):
                _, _, name, kind = line.split(" ")
                declared[name] = kind
            elif not line.startswith("#"):
                self.assertRegex(line, r'^[a-z_]+(\{([a-z]+="[^"]*",?)+\})? [0-9.e+-]+$')
                name = line.split("{")[0].split(" ")[0]
                family = name[:-len(suffix)] if (suffix := next(
                    (s for s in ("_bucket", "_sum", "_count") if name.endswith(s)), "")) else name
                self.assertIn(family, declared, line)
                if name.endswith("_bucket"):
                    series = (name, re.sub(r',?le="[^"]*"', "", line.split("{")[1].split("}")[0]))
                    buckets.setdefault(series, []).append(float(line.rsplit(" ", 1)[1]))
        self.assertEqual(declared["insertion_plan_server_planning_seconds"], "histogram")
        self.assertEqual(declared["insertion_plan_server_requests_total"], "counter")
        self.assertEqual(declared["insertion_plan_server_requests_in_flight"], "gauge")
        self.assertIn(("insertion_plan_server_planning_seconds_bucket", 'endpoint="/plan"'), buckets)
        for series, counts in buckets.items():
            self.assertEqual(counts, sorted(counts), "histogram buckets are cumulative: %s" % (series,))


class HttpFaultsTest(SharedServerTest):
    """Bad HTTP on a server with short timeouts and a small body limit."""

    TIMEOUT = 1.0
    SERVER_ARGUMENTS = ("--threads", "2", "--timeout", str(TIMEOUT), "--idle-timeout", "1", "--max-body", "65536")

    def tearDown(self):
        # Whatever a case did, the server still answers.
        self.assertEqual(self.server.request("GET", "/healthz").status, 200)

    def test_malformed_and_oversized_heads(self):
        cases = [
            ("no request line", b"GARBAGE\r\n\r\n", 400),
            ("bare line feeds", b"GET /healthz HTTP/1.1\nHost: x\n\n", 400),
            ("64 KiB header", b"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 65536 + b"\r\n\r\n", 431),
            ("9 KiB header", b"GET /healthz HTTP/1.1\r\nX-Big: " + b"a" * 9000 + b"\r\n\r\n", 431),
            ("many headers", b"GET /healthz HTTP/1.1\r\n" + b"X-A: b\r\n" * 10000 + b"\r\n", 431),
            ("64 KiB request line", b"GET /" + b"a" * 65536 + b" HTTP/1.1\r\n\r\n", 414),
            ("length twice", b"POST /plan HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nnull", 400),
            ("length and chunks", b"POST /plan HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"4\r\nnull\r\n0\r\n\r\n", 400),
            ("length not a number", b"POST /plan HTTP/1.1\r\nContent-Length: four\r\n\r\nnull", 400),
            ("unknown transfer coding", b"POST /plan HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nnull", 400),
            ("broken chunk", b"POST /plan HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nnull\r\n0\r\n\r\n",
             400),
            ("unknown content coding", b"POST /plan HTTP/1.1\r\nContent-Encoding: compress\r\nContent-Length: 4\r\n"
             b"\r\nnull", 415),
            ("gzip that is not", b"POST /plan HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nnull",
             400),
        ]
        for name, data, status in cases:
            with self.subTest(name), self.server.socket() as sock:
                start = time.monotonic()
                received = exchange(sock, data, timeout=5)
                self.assertLess(time.monotonic() - start, self.TIMEOUT + 3)
                answer, _ = parse_answer(received)
                self.assertEqual(answer.status, status, received[:200])
                self.assertIn("error", answer.json())

    def test_bodies_over_the_limit_get_413_unread(self):
        bomb = gzip.compress(b" " * (1 << 22))  # 4 MiB of spaces in about 4 KiB
        chunks = b"".join(b"8000\r\n" + b" " * 0x8000 + b"\r\n" for _ in range(3)) + b"0\r\n\r\n"
        cases = [
            # Declared far beyond the limit: answered from the head alone.
            ("declared", b"POST /plan HTTP/1.1\r\nContent-Length: 10000000000\r\n\r\n"),
            ("waiting for 100-continue", b"POST /plan HTTP/1.1\r\nContent-Length: 70000\r\nExpect: 100-continue\r\n\r\n"),
            ("chunked", b"POST /plan HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks),
            ("decompressed", b"POST /plan HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n"
             % len(bomb) + bomb),
        ]
        for name, data in cases:
            with self.subTest(name), self.server.socket() as sock:
                start = time.monotonic()
                sock.sendall(data)
                answer, _ = parse_answer(read_until_closed(sock, timeout=5))
                self.assertLess(time.monotonic() - start, 2.5)
                self.assertEqual(answer.status, 413)
                self.assertIn("65536 bytes", answer.json()["error"])
                self.assertEqual(answer.headers["connection"], "close")
        # The 413s above read at most what the client had sent, not what it declared.
        self.assertGreaterEqual(self.server.metrics()['insertion_plan_server_requests_rejected_total{reason="too_large"}'],
                                len(cases))

    def test_slow_clients_are_cut_off(self):
        cases = [("head", b"POST /plan HTTP/1.1\r\nHost: x\r\n", b"X-Slow: yes\r\n"),
                 ("body", b"POST /plan HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", b"[")]
        for name, start_bytes, trickle in cases:
            with self.subTest(name), self.server.socket() as sock:
                start = time.monotonic()
                sock.sendall(start_bytes)
                received = b""
                # One piece every 0.2 s keeps every read short, yet the whole
                # request misses its deadline.
                while time.monotonic() - start < self.TIMEOUT + 3:
                    try:
                        sock.sendall(trickle)
                    except (BrokenPipeError, ConnectionResetError):
                        break
                    sock.settimeout(0.2)
                    try:
                        received += sock.recv(65536)
                        break
                    except socket.timeout:
                        pass
                received += read_until_closed(sock, timeout=2)
                elapsed = time.monotonic() - start
                self.assertGreaterEqual(elapsed, self.TIMEOUT - 0.05)
                self.assertLess(elapsed, self.TIMEOUT + 2)
                answer, _ = parse_answer(received)
                self.assertEqual(answer.status, 408)

    def test_a_client_that_does_not_read_its_answer_is_cut_off(self):
        # 200 visits of a node of 1000 windows: an explanation of about 25 MB,
        # far beyond what the socket buffers hold.
        instance = {"num_plans_to_create": 1, "starts": [0], "car_duration_matrix": [[0]],
                    "node_time_windows": [{"node": 0, "to_time": i} for i in range(1000)], "plans": [[0] * 200]}
        body = json.dumps(instance).encode()
        with socket.socket() as sock:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.connect(("127.0.0.1", self.server.port))
            sock.sendall(b"POST /explain?solution=inline HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            deadline = time.monotonic() + 20
            while not [e for e in self.server.access_log() if e["path"] == "/explain"]:
                self.assertLess(time.monotonic(), deadline, "the server never gave up writing")
                time.sleep(0.05)
            received = read_until_closed(sock, timeout=5)
        answer_head, _, answer_body = received.partition(b"\r\n\r\n")
        length = int(re.search(rb"Content-Length: (\d+)", answer_head).group(1))
        self.assertGreater(length, 20_000_000)
        self.assertLess(len(answer_body), length)
        entry = [e for e in self.server.access_log() if e["path"] == "/explain"][-1]
        self.assertLess(entry["bytes_out"], length)

    def test_idle_keep_alive_connections_are_closed(self):
        with self.server.socket() as sock:
            sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(receive_answer(sock).status, 200)
            start = time.monotonic()
            self.assertTrue(closed_by_server(sock, 5))
            self.assertLess(time.monotonic() - start, 3)

    def test_pipelined_requests_are_answered_in_order(self):
        with self.server.socket() as sock:
            sock.sendall(b"POST /plan HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(WORKED_EXAMPLE) + WORKED_EXAMPLE +
                         b"GET /version HTTP/1.1\r\n\r\nGET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n")
            received = read_until_closed(sock, timeout=5)
        first, rest = parse_answer(received)
        second, rest = parse_answer(rest)
        third, rest = parse_answer(rest)
        self.assertEqual(first.body.decode(), reference(WORKED_EXAMPLE))
        self.assertEqual(second.json()["name"], "insertion-plan-server")
        self.assertEqual(third.json(), {"status": "alive"})
        self.assertEqual(rest, b"")

    def test_a_client_gone_mid_body_leaves_no_trace(self):
        for _ in range(3):
            with self.server.socket() as sock:
                sock.sendall(b"POST /plan HTTP/1.1\r\nContent-Length: 60000\r\n\r\n" + b" " * 1000)
        self.server.wait_for_metric("insertion_plan_server_requests_queued", 0)
        self.assertEqual(self.server.post("/plan", WORKED_EXAMPLE).body.decode(), reference(WORKED_EXAMPLE))


class WorkersTest(SharedServerTest):
    """One thread, one queue place and a short plan timeout."""

    PLAN_TIMEOUT = 0.5
    SERVER_ARGUMENTS = ("--threads", "1", "--queue", "1", "--plan-timeout", str(PLAN_TIMEOUT))

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.endless = slow_document(4000, 1200)

    def test_a_plan_past_its_deadline_gets_504_and_frees_the_worker(self):
        for _ in range(2):
            start = time.monotonic()
            answer = self.server.post("/plan", self.endless)
            self.assertEqual((answer.status, answer.json()), (504, {"error": DEADLINE_PASSED_TEXT}))
            self.assertLess(time.monotonic() - start, self.PLAN_TIMEOUT + 2)
            start = time.monotonic()
            self.assertEqual(self.server.post("/plan", WORKED_EXAMPLE).status, 200)
            self.assertLess(time.monotonic() - start, 1)

    def test_a_client_gone_mid_plan_frees_the_worker(self):
        with self.server.socket() as sock:
            sock.sendall(b"POST /plan HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(self.endless) + self.endless)
            self.server.wait_for_metric("insertion_plan_server_requests_in_flight", 1)
        start = time.monotonic()
        self.assertEqual(self.server.post("/plan", WORKED_EXAMPLE).body.decode(), reference(WORKED_EXAMPLE))
        self.assertLess(time.monotonic() - start, self.PLAN_TIMEOUT + 2)

    def test_beyond_threads_and_queue_503_at_once(self):
        results = []

        def plan(body):
            results.append(self.server.post("/plan", body))

        planning = threading.Thread(target=plan, args=(self.endless,))
        planning.start()
        self.server.wait_for_metric("insertion_plan_server_requests_in_flight", 1)
        waiting = threading.Thread(target=plan, args=(WORKED_EXAMPLE,))
        waiting.start()
        self.server.wait_for_metric("insertion_plan_server_requests_queued", 1)
        rejected_before = self.server.metrics()['insertion_plan_server_requests_rejected_total{reason="overload"}']
        start = time.monotonic()
        refused = self.server.post("/plan", WORKED_EXAMPLE)
        self.assertLess(time.monotonic() - start, 1)  # while the plan ahead runs for seconds
        self.assertEqual(refused.status, 503)
        self.assertEqual(refused.headers["retry-after"], "1")
        self.assertIn("overloaded", refused.json()["error"])
        planning.join(10)
        waiting.join(10)
        self.assertEqual(sorted(r.status for r in results), [200, 504])
        self.assertEqual(self.server.metrics()['insertion_plan_server_requests_rejected_total{reason="overload"}'],
                         rejected_before + 1)


class ConnectionsTest(unittest.TestCase):
    def test_a_connection_beyond_the_limit_gets_503_at_once(self):
        with Server("--threads", "1", "--connections", "2") as server:
            held = [server.socket(), server.socket()]
            for sock in held:  # each holds a thread once it has been served
                sock.sendall(b"GET /healthz HTTP/1.1\r\n\r\n")
                self.assertEqual(receive_answer(sock).status, 200)
            with server.socket() as sock:
                start = time.monotonic()
                answer, _ = parse_answer(read_until_closed(sock, timeout=5))
                self.assertLess(time.monotonic() - start, 1)
            self.assertEqual(answer.status, 503)
            self.assertIn("too many connections", answer.json()["error"])
            for sock in held:
                sock.close()
            deadline = time.monotonic() + 5
            while server.request("GET", "/healthz").status != 200 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(server.request("GET", "/healthz").status, 200)


class DrainTest(unittest.TestCase):
    def test_sigterm_finishes_admitted_work_refuses_new_work_and_exits_0(self):
        long_plan = slow_document(2000, 600)
        with Server("--threads", "1", "--queue", "1") as server:
            results = {}

            def plan(name, body):
                results[name] = server.post("/plan", body)

            planning = threading.Thread(target=plan, args=("planning", long_plan))
            planning.start()
            server.wait_for_metric("insertion_plan_server_requests_in_flight", 1)
            waiting = threading.Thread(target=plan, args=("waiting", WORKED_EXAMPLE))
            waiting.start()
            server.wait_for_metric("insertion_plan_server_requests_queued", 1)
            # Connections open before the signal, each with a head begun.
            probes = {}
            for name, head in (("ready", b"GET /readyz HTTP/1.1\r\n"),
                               ("work", b"POST /plan HTTP/1.1\r\nContent-Length: %d\r\n" % len(WORKED_EXAMPLE))):
                probes[name] = server.socket()
                probes[name].sendall(b"GET /healthz HTTP/1.1\r\n\r\n")
                self.assertEqual(receive_answer(probes[name]).status, 200)
                probes[name].sendall(head)

            server.signal(signal.SIGTERM)
            deadline = time.monotonic() + 5
            while True:  # no new connection is taken
                try:
                    server.socket().close()
                except (ConnectionRefusedError, ConnectionResetError):
                    break  # refused, or reset from a backlog the closing listener dropped
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.01)
            ready, _ = parse_answer(exchange(probes["ready"], b"\r\n"))
            self.assertEqual((ready.status, ready.json()), (503, {"ready": False}))
            refused, _ = parse_answer(exchange(probes["work"], b"\r\n" + WORKED_EXAMPLE))
            self.assertEqual(refused.status, 503)
            self.assertIn("draining", refused.json()["error"])
            for probe in probes.values():
                probe.close()

            self.assertEqual(server.wait(60), 0)
            planning.join(5)
            waiting.join(5)
            self.assertEqual(results["planning"].body.decode(), reference(long_plan))
            self.assertEqual(results["waiting"].body.decode(), reference(WORKED_EXAMPLE))
            events = [e.get("event") for e in server.events() if "event" in e]
            self.assertEqual(events, ["listening", "draining", "stopped"])
            self.assertTrue(server.events()[-1]["drained"])

    def test_sigint_on_an_idle_server_exits_0_at_once(self):
        with Server("--threads", "1") as server:
            with server.socket() as idle:  # a keep-alive connection does not hold the drain
                idle.sendall(b"GET /healthz HTTP/1.1\r\n\r\n")
                receive_answer(idle)
                start = time.monotonic()
                server.signal(signal.SIGINT)
                self.assertEqual(server.wait(10), 0)
                self.assertLess(time.monotonic() - start, 2)

    def test_a_drain_longer_than_the_timeout_is_cut_with_exit_1(self):
        with Server("--threads", "1", "--timeout", "1", "--plan-timeout", "60") as server:
            with server.socket() as sock:
                endless = slow_document(4000, 1200)
                sock.sendall(b"POST /plan HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(endless) + endless)
                server.wait_for_metric("insertion_plan_server_requests_in_flight", 1)
                start = time.monotonic()
                server.signal(signal.SIGTERM)
                self.assertEqual(server.wait(10), 1)
                self.assertLess(time.monotonic() - start, 3)
            self.assertFalse(server.events()[-1]["drained"])


class OptionsTest(unittest.TestCase):
    def run_server(self, *arguments):
        return subprocess.run([SERVER, *arguments], capture_output=True, text=True, timeout=30)

    def test_help_and_version(self):
        done = self.run_server("--help")
        self.assertEqual(done.returncode, 0)
        for option in ("--listen", "--threads", "--queue", "--max-body", "--timeout", "--plan-timeout"):
            self.assertIn(option, done.stdout)
        done = self.run_server("--version")
        self.assertEqual((done.returncode, done.stdout), (0, "insertion-plan-server %s\n" % project_version()))

    def test_usage_errors_exit_2(self):
        cases = [("--threads", "0"), ("--threads", "two"), ("--queue", "-1"), ("--listen", "8080"),
                 ("--listen", "127.0.0.1:65536"), ("--timeout", "0"), ("--plan-timeout", "nan"),
                 ("--max-body", "0"), ("--connections", "0"), ("--threads",), ("--frobnicate",), ("extra",)]
        for arguments in cases:
            with self.subTest(" ".join(arguments)):
                done = self.run_server(*arguments)
                self.assertEqual(done.returncode, 2)
                self.assertTrue(done.stderr.startswith("insertion-plan-server: "), done.stderr)
                self.assertIn("usage:", done.stderr)

    def test_an_address_in_use_exits_1(self):
        with Server("--threads", "1") as server:
            done = self.run_server("--listen", "127.0.0.1:%d" % server.port)
            self.assertEqual(done.returncode, 1)
            self.assertIn("cannot listen", done.stderr)


if __name__ == "__main__":
    unittest.main()
