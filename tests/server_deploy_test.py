"""The deployment files: the systemd unit rated by systemd-analyze security,
and the HAProxy configuration valid and able to replay every request a
replica takes (its buffer holds the unit's --max-body and a whole head)."""

import os
import re
import shutil
import subprocess
import unittest

from server_support import SOURCE_DIR

UNIT = os.path.join(SOURCE_DIR, "deploy", "insertion-plan-server.service")
HAPROXY_CONFIGURATION = os.path.join(SOURCE_DIR, "deploy", "haproxy.cfg")
HEAD_LIMIT = 64 * 1024  # the server's limit on a request head
HAPROXY_REWRITE_ROOM = 1024  # tune.maxrewrite's default for large buffers
WORST_EXPOSURE = 2.5


def read_text(path):
    with open(path) as file:
        return file.read()


class DeployTest(unittest.TestCase):
    def test_the_unit_is_rated_safe_by_systemd_analyze(self):
        analyze = shutil.which("systemd-analyze")
        if analyze is None:
            self.skipTest("systemd-analyze is not installed")
        done = subprocess.run([analyze, "security", "--offline=true", UNIT], capture_output=True, text=True,
                              timeout=60)
        found = re.search(r"Overall exposure level for \S+: ([\d.]+)", done.stdout + done.stderr)
        self.assertIsNotNone(found, done.stdout + done.stderr)
        print("\nsystemd-analyze security: %s" % found.group(0))
        self.assertLessEqual(float(found.group(1)), WORST_EXPOSURE)

    def test_the_balancer_buffer_holds_the_largest_request_a_replica_takes(self):
        max_body = int(re.search(r"--max-body (\d+)", read_text(UNIT)).group(1))
        configuration = read_text(HAPROXY_CONFIGURATION)
        buffer = int(re.search(r"(?m)^\s*tune\.bufsize (\d+)", configuration).group(1))
        self.assertGreaterEqual(buffer, max_body + HEAD_LIMIT + HAPROXY_REWRITE_ROOM)
        for needed in (r"option http-buffer-request", r"option forwardfor", r"retry-on .*conn-failure",
                       r"retry-on .*empty-response"):
            self.assertRegex(configuration, needed)

    def test_haproxy_accepts_the_configuration(self):
        haproxy = shutil.which("haproxy") or ("/usr/sbin/haproxy" if os.path.exists("/usr/sbin/haproxy") else None)
        if haproxy is None:
            self.skipTest("haproxy is not installed (.ci/run installs Debian's haproxy)")
        environment = dict(os.environ, PLANNER_FRONTEND="127.0.0.1:1", PLANNER_REPLICA_1="127.0.0.1:2",
                           PLANNER_REPLICA_2="127.0.0.1:3", PLANNER_REPLICA_3="127.0.0.1:4")
        done = subprocess.run([haproxy, "-c", "-f", HAPROXY_CONFIGURATION], env=environment, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
