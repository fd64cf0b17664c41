"""Three insertion-plan-server replicas behind HAProxy, configured by
deploy/haproxy.cfg itself, on loopback ports: load through the balancer while
one replica is killed with SIGKILL in the middle of a plan and another is
drained with SIGTERM in the middle of one; every request gets the library's
answer, none is lost and none is wrong."""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import converted_instances
from server_support import (SOURCE_DIR, Connection, Server, example_documents, expected_body, free_port, read,
                            slow_document, terminate)

HAPROXY = shutil.which("haproxy") or next((path for path in ("/usr/sbin/haproxy",) if os.path.exists(path)), None)
CONFIGURATION = os.path.join(SOURCE_DIR, "deploy", "haproxy.cfg")


class ReplicasTest(unittest.TestCase):
    CLIENTS = 8
    SECONDS = 10  # of load; the kill comes after about 2 s, the drain after about 5 s

    def test_every_request_is_answered_correctly_through_a_kill_and_a_drain(self):
        if HAPROXY is None:
            self.skipTest("haproxy is not installed (.ci/run installs Debian's haproxy)")
        documents = [document for _, document in example_documents()]
        documents.append(slow_document(1000, 300))  # about 0.2 s: keeps plans in flight
        # A 3.3 MB body, above what a balancer's default buffer holds: replayed
        # from HAProxy's buffer all the same when its replica dies.
        documents += [read(converted_instances.convert("lc1_4_1"))] * 2
        cases = [(document, 200) for document in documents]
        cases += [(b'{"num_plans_to_create": 1, "deliveries_in_progress": [[0, 1]]}', 422), (b'{"starts": [', 400)]
        expected = [(document, status, expected_body(status, document)) for document, status in cases]

        replicas = [Server("--threads", "2", "--queue", "2", "--trusted-proxy", "127.0.0.1") for _ in range(3)]
        frontend = free_port()
        environment = dict(os.environ, PLANNER_FRONTEND="127.0.0.1:%d" % frontend, PLANNER_REPLICA_MAXCONN="4")
        for number, replica in enumerate(replicas, 1):
            environment["PLANNER_REPLICA_%d" % number] = "127.0.0.1:%d" % replica.port
        log = tempfile.TemporaryFile()
        balancer = subprocess.Popen([HAPROXY, "-db", "-f", CONFIGURATION], env=environment, stdout=log, stderr=log)
        try:
            self.wait_for_balancer(frontend, balancer, log)
            outcomes = []
            lock = threading.Lock()
            start = time.monotonic()
            stop = start + self.SECONDS

            def client(index):
                connection = Connection("127.0.0.1", frontend, timeout=60)
                sent = index
                while time.monotonic() < stop:
                    document, status, body = expected[sent % len(expected)]
                    sent += 1
                    try:
                        connection.request("POST", "/plan", body=document)
                        response = connection.getresponse()
                        outcome = (response.status, response.read().decode())
                    except (OSError, ValueError) as failure:  # http.client's errors derive from these
                        outcome = (None, repr(failure))
                        connection.close()
                    with lock:
                        outcomes.append((time.monotonic() - start, outcome == (status, body), outcome))
                connection.close()

            clients = [threading.Thread(target=client, args=(i,)) for i in range(self.CLIENTS)]
            for thread in clients:
                thread.start()

            killed, drained, survivor = replicas
            time.sleep(2)
            killed.wait_for_metric("insertion_plan_server_requests_in_flight", 1, timeout=20)
            killed.process.kill()  # SIGKILL: its plans in flight are lost to it
            killed_at = time.monotonic() - start
            time.sleep(max(0.0, 5 - killed_at))
            drained.wait_for_metric("insertion_plan_server_requests_in_flight", 1, timeout=20)
            drained.signal(signal.SIGTERM)
            drained_at = time.monotonic() - start
            self.assertEqual(drained.wait(30), 0, "the drained replica exits 0")

            for thread in clients:
                thread.join(90)
            wrong = [outcome for _, correct, outcome in outcomes if not correct]
            self.assertEqual(wrong[:5], [], "%d of %d answers wrong or missing" % (len(wrong), len(outcomes)))
            after_both = [1 for at, correct, _ in outcomes if at > drained_at + 0.5 and correct]
            print("\n%d requests through HAProxy, all answered correctly; replica 1 killed at %.1f s, replica 2 "
                  "drained at %.1f s, %d answered after both" % (len(outcomes), killed_at, drained_at,
                                                                 len(after_both)))
            self.assertGreater(len(outcomes), 100)
            self.assertGreater(len(after_both), 10)
            self.assertTrue(drained.events()[-1]["drained"])
            # The balancer's X-Forwarded-For names the client: an address without the proxy's port.
            planned = [entry for entry in survivor.access_log() if entry["path"] == "/plan"]
            self.assertGreater(len(planned), 0)
            self.assertEqual({entry["remote"] for entry in planned}, {"127.0.0.1"})
        finally:
            terminate(balancer)
            log.close()
            for replica in replicas:
                replica.__exit__()

    def wait_for_balancer(self, port, balancer, log):
        deadline = time.monotonic() + 20
        while True:
            if balancer.poll() is not None:
                log.seek(0)
                self.fail("haproxy stopped: " + log.read().decode())
            try:
                connection = Connection("127.0.0.1", port, timeout=5)
                connection.request("GET", "/readyz")
                if connection.getresponse().status == 200:
                    connection.close()
                    return
            except OSError:
                pass
            self.assertLess(time.monotonic(), deadline, "haproxy did not come up")
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
