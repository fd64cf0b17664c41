"""insertion-plan-server under load on 127.0.0.1: 10,000 mixed requests in
flat memory, and four times its capacity answered with only correct 200s and
prompt 503s. Counts and durations are bounded; timings are loose enough for a
shared machine."""

import gzip
import socket
import statistics
import threading
import time
import unittest

from server_support import Server, example_documents, expected_body, reference, slow_document

DOCUMENTS = dict(example_documents())
WORKED_EXAMPLE = DOCUMENTS["worked_example.json"]


def run_clients(count, work):
    """Runs work(index) on `count` threads; re-raises the first failure."""
    failures = []

    def guarded(index):
        try:
            work(index)
        except BaseException as failure:  # noqa: B902 - reported on the main thread
            failures.append(failure)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]


class MemoryTest(unittest.TestCase):
    REQUESTS = 10_000
    WARM_UP = 1_000
    CLIENTS = 8
    # Resident memory may grow by this much between the warm-up and the end:
    # a leak of even 1 KiB per request would show as about 9 MiB.
    GROWTH_BOUND_KIB = 4 * 1024

    def test_ten_thousand_requests_in_flat_memory(self):
        not_assigned = b'{"num_plans_to_create": 1, "deliveries_in_progress": [[0, 1]]}'
        mix = [("POST", "/plan", document, {}, 200, expected_body(200, document)) for document in DOCUMENTS.values()]
        mix += [
            ("POST", "/plan", b'{"starts": [', {}, 400, expected_body(400, b'{"starts": [')),
            ("POST", "/plan", not_assigned, {}, 422, expected_body(422, not_assigned)),
            ("POST", "/plan", gzip.compress(WORKED_EXAMPLE), {"Content-Encoding": "gzip"}, 200,
             reference(WORKED_EXAMPLE)),
            ("POST", "/explain", WORKED_EXAMPLE, {}, 200, None),
            ("GET", "/healthz", None, {}, 200, '{"status": "alive"}'),
            ("GET", "/metrics", None, {}, 200, None),
            ("POST", "/nowhere", b"{}", {}, 404, None),
        ]
        with Server("--threads", "4", "--queue", "16") as server:
            sent = [0]
            lock = threading.Lock()

            def next_request():
                with lock:
                    if sent[0] >= stop_at[0]:
                        return None
                    sent[0] += 1
                    return mix[sent[0] % len(mix)]

            def client(_):
                connection = server.connection()
                while (request := next_request()) is not None:
                    method, path, body, headers, status, expected = request
                    connection.request(method, path, body=body, headers=headers)
                    response = connection.getresponse()
                    text = response.read().decode()
                    self.assertEqual(response.status, status, path)
                    if expected is not None:
                        self.assertEqual(text, expected, path)
                connection.close()

            stop_at = [self.WARM_UP]
            run_clients(self.CLIENTS, client)
            warm = server.rss_kib()
            stop_at[0] = self.REQUESTS
            start = time.monotonic()
            run_clients(self.CLIENTS, client)
            elapsed = time.monotonic() - start
            grown = server.rss_kib() - warm
            print("\n%d requests; resident memory %d KiB after the first %d, then %+d KiB (bound %d); "
                  "%.0f requests/s" % (self.REQUESTS, warm, self.WARM_UP, grown, self.GROWTH_BOUND_KIB,
                                       (self.REQUESTS - self.WARM_UP) / elapsed))
            self.assertEqual(sent[0], self.REQUESTS)
            self.assertLess(grown, self.GROWTH_BOUND_KIB)
            # A line is written once its answer has gone out: the last may trail the client's read.
            deadline = time.monotonic() + 10
            while len(server.access_log()) < self.REQUESTS and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(len(server.access_log()), self.REQUESTS)


class OverloadTest(unittest.TestCase):
    THREADS = 2
    QUEUE = 2
    CLIENTS = 4 * (THREADS + QUEUE)  # four times what the server admits
    SECONDS = 6
    # A refusal is prompt when it comes well before a plan could: a plan takes
    # about 0.2 s here, and an accepted request waits for up to two.
    PROMPT_SECONDS = 0.1

    def test_four_times_capacity_gets_only_correct_200s_and_prompt_503s(self):
        document = slow_document(1000, 300)
        expected = reference(document)
        results = []
        lock = threading.Lock()
        with Server("--threads", str(self.THREADS), "--queue", str(self.QUEUE)) as server:
            stop = time.monotonic() + self.SECONDS

            def client(_):
                connection = server.connection(timeout=30)
                while time.monotonic() < stop:
                    start = time.monotonic()
                    connection.request("POST", "/plan", body=document)
                    response = connection.getresponse()
                    body = response.read().decode()
                    seconds = time.monotonic() - start
                    with lock:
                        results.append((response.status, seconds, body, response.getheader("Retry-After")))
                    if response.status == 503:
                        time.sleep(0.02)  # a client that heeds Retry-After would wait longer
                connection.close()

            run_clients(self.CLIENTS, client)
            rejected = server.metrics()['insertion_plan_server_requests_rejected_total{reason="overload"}']

        accepted = [seconds for status, seconds, body, _ in results if status == 200]
        refused = [seconds for status, seconds, _, _ in results if status == 503]
        print("\n%d clients for %d + %d places: %d answered 200 (median %.3f s, max %.3f s), "
              "%d refused 503 (median %.4f s, max %.4f s)" % (
                  self.CLIENTS, self.THREADS, self.QUEUE, len(accepted), statistics.median(accepted),
                  max(accepted), len(refused), statistics.median(refused), max(refused)))
        self.assertEqual({status for status, _, _, _ in results}, {200, 503})
        for status, _, body, retry_after in results:
            if status == 200:
                self.assertEqual(body, expected)
            else:
                self.assertEqual(retry_after, "1")
                self.assertIn("overloaded", body)
        self.assertGreaterEqual(len(accepted), 10)
        self.assertLess(statistics.median(refused), self.PROMPT_SECONDS / 4)
        self.assertLess(max(refused), self.PROMPT_SECONDS * 5)
        self.assertEqual(rejected, len(refused))


class HealthUnderSiegeTest(unittest.TestCase):
    """/healthz from a new connection every 50 ms while 2,000 sockets trickle
    a header byte every 3 s and 8 times the admitted count of clients post
    /plan without pause: every probe is answered, nearly all within 100 ms."""

    TRICKLERS = 2000
    THREADS = 2
    QUEUE = 2
    OVERLOAD = 8 * (THREADS + QUEUE)
    SECONDS = 8
    PROBE_EVERY = 0.05
    FAST = 0.1

    def test_health_answers_through_slow_sockets_and_overload(self):
        document = slow_document(1000, 300)
        with Server("--threads", str(self.THREADS), "--queue", str(self.QUEUE)) as server:
            stop = time.monotonic() + self.SECONDS
            opened = [0]
            held = [0]

            def trickle(_):
                sockets = []
                while time.monotonic() < stop:
                    while len(sockets) < self.TRICKLERS and time.monotonic() < stop:
                        try:
                            sock = socket.create_connection(("127.0.0.1", server.port), timeout=1)
                            sock.sendall(b"GET /healthz HTTP/1.1\r\n")
                            sockets.append(sock)
                            opened[0] += 1
                        except OSError:
                            time.sleep(0.01)  # the backlog is full for a moment: the next round tries again
                    held[0] = max(held[0], len(sockets))
                    pause = time.monotonic() + 3
                    while time.monotonic() < min(pause, stop):
                        time.sleep(0.05)
                    kept = []
                    for sock in sockets:
                        try:
                            sock.send(b"X")
                            kept.append(sock)
                        except OSError:
                            sock.close()  # cut off by the server: opened again on the next round
                    sockets = kept
                for sock in sockets:
                    sock.close()

            statuses = []

            def overload(_):
                connection = server.connection(timeout=30)
                while time.monotonic() < stop:
                    try:
                        connection.request("POST", "/plan", body=document)
                        response = connection.getresponse()
                        response.read()
                        statuses.append(response.status)
                        if response.status == 503:
                            time.sleep(0.02)  # a client that heeds Retry-After would wait longer
                    except OSError:
                        connection.close()
                        connection = server.connection(timeout=30)
                connection.close()

            probes = []

            def probe(_):
                time.sleep(1)  # the siege is under way
                while time.monotonic() < stop:
                    start = time.monotonic()
                    try:
                        answer = server.request("GET", "/healthz", timeout=5)
                        probes.append((answer.status, time.monotonic() - start))
                    except OSError as failure:
                        probes.append((repr(failure), time.monotonic() - start))
                    time.sleep(self.PROBE_EVERY)

            work = [trickle] + [overload] * self.OVERLOAD + [probe]
            run_clients(len(work), lambda index: work[index](index))

        latencies = sorted(seconds for _, seconds in probes)
        fast = sum(1 for seconds in latencies if seconds <= self.FAST)
        print("\n%d trickling sockets opened (up to %d at a time), %d /plan clients (%d answered 200, %d 503); "
              "/healthz: %d probes, %d answered 200, %d within %d ms (%.1f%%), p50 %.1f ms, max %.1f ms" % (
                  opened[0], held[0], self.OVERLOAD, statuses.count(200), statuses.count(503), len(probes),
                  sum(1 for status, _ in probes if status == 200), fast, self.FAST * 1000,
                  100.0 * fast / len(probes), statistics.median(latencies) * 1000, latencies[-1] * 1000))
        self.assertGreater(len(probes), 20)
        self.assertGreaterEqual(held[0], self.TRICKLERS // 2)
        self.assertEqual([status for status, _ in probes if status != 200], [])
        self.assertGreater(statuses.count(200), 10)
        # Loose for a shared machine; the output above is held to 100%.
        self.assertGreaterEqual(fast, 0.9 * len(probes))


if __name__ == "__main__":
    unittest.main()
