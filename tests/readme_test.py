"""The README's commands run as it shows them, from a folder that holds only the
project's own files (no ../shared beside it), and give the answers it shows.

Each command the README shows on the build (`./build/...`, `PYTHONPATH=build/python ...`) runs in README order
in a scratch folder whose build/, examples/, data/ and docs/ lead to this build and this source tree, so that
what one command writes (lc101.json) the next one reads. The service's line runs on a port the system picks.
"""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.request

SOURCE_DIR = pathlib.Path(os.environ["INSERTION_HEURISTICS_SOURCE_DIR"])
BUILD_DIR = pathlib.Path(os.environ["INSERTION_HEURISTICS_BUILD_DIR"])
README = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
WORKED_ANSWER = '{"plans":[[0],[1,3,2,4]],"etas":[],"etds":[]}'
SERVER_LINE = re.compile(r"`(\./build/insertion-plan-server --listen (\S+))` and `(curl [^`]*)`")


def shown_commands():
    """Every command on the build in README order, from code spans (which may
    wrap) and from indented lines, the service's pair left to its own test."""
    shown = []
    text = re.sub(r"```.*?```", "", README, flags=re.S)
    for match in re.finditer(r"`([^`\n]+(?:\n[^`\n]+)?)`|^ {4}(?:\$ )?(.+)$", text, re.M):
        if SERVER_LINE.match(text, match.start()):
            continue
        candidate = " ".join((match.group(1) or match.group(2)).split())
        if re.match(r"(\w+=\S+ )*\./build/|PYTHONPATH=build/python ", candidate):
            shown.append(candidate)
    return shown


class ScratchFolder:
    """A folder beside nothing, with the project's folders linked in."""

    def __enter__(self):
        self.path = pathlib.Path(tempfile.mkdtemp(prefix="readme-"))
        (self.path / "build").symlink_to(BUILD_DIR)
        for folder in ("examples", "data", "docs"):
            (self.path / folder).symlink_to(SOURCE_DIR / folder)
        return self.path

    def __exit__(self, *exception):
        shutil.rmtree(self.path)


def run(command, folder):
    return subprocess.run(["bash", "-c", command], cwd=folder, capture_output=True, text=True, timeout=120)


class ReadmeTest(unittest.TestCase):
    def test_is_a_front_page_of_at_most_200_lines(self):
        self.assertLessEqual(len(README.splitlines()), 200)

    def test_points_only_inside_the_clone(self):
        self.assertNotIn("../shared", README)
        for target in re.findall(r"\]\(([^)#]+)", README):
            with self.subTest(target=target):
                self.assertTrue((SOURCE_DIR / target).exists(), target)

    def test_the_guide_points_only_inside_the_clone(self):
        for page in sorted((SOURCE_DIR / "docs").glob("*.md")):
            with self.subTest(page=page.name):
                self.assertNotIn("../shared", page.read_text(encoding="utf-8"))

    def test_every_command_shown_runs(self):
        commands = shown_commands()
        self.assertGreaterEqual(len(commands), 8, commands)
        with ScratchFolder() as folder:
            for command in commands:
                with self.subTest(command=command):
                    result = run(command, folder)
                    self.assertEqual(result.returncode, 0, result.stderr)

    def test_the_worked_example_gives_the_answer_shown(self):
        self.assertIn(WORKED_ANSWER, README)
        with ScratchFolder() as folder:
            planned = run("./build/insertion-plan examples/worked_example.json", folder)
            self.assertEqual(planned.stdout.strip(), WORKED_ANSWER)
            # The shortened document shown plans as the file does.
            shown = re.search(r"```json\n(.*?)```", README, re.S).group(1)
            (folder / "shown.json").write_text(shown)
            self.assertEqual(run("./build/insertion-plan shown.json", folder).stdout.strip(), WORKED_ANSWER)
            explained = run("./build/insertion-plan --explain examples/worked_example.json", folder).stdout
        excerpt = README.split("$ ./build/insertion-plan --explain examples/worked_example.json\n", 1)[1]
        for line in excerpt.split("\n\n", 1)[0].splitlines()[1:]:
            with self.subTest(line=line):
                self.assertIn(line.strip(), explained)

    @unittest.skipUnless((BUILD_DIR / "insertion-plan-server").exists(), "the service is not built")
    def test_the_service_answers_as_shown(self):
        server_command, address, curl_command = SERVER_LINE.search(README).groups()
        with ScratchFolder() as folder:
            server = subprocess.Popen(["bash", "-c", "exec " + server_command.replace(address, "127.0.0.1:0")],
                                      cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                listening = json.loads(server.stderr.readline())
                self.assertEqual(listening["event"], "listening")
                curl = curl_command.replace(address, listening["address"])
                if shutil.which("curl"):
                    answer = run(curl, folder).stdout
                else:
                    body = (folder / re.search(r"@(\S+)", curl).group(1)).read_bytes()
                    with urllib.request.urlopen(re.search(r"http://\S+", curl).group(0), body, timeout=30) as reply:
                        answer = reply.read().decode()
                self.assertEqual(answer.strip(), WORKED_ANSWER)
            finally:
                server.terminate()
                server.wait(timeout=30)
                server.stderr.close()


if __name__ == "__main__":
    sys.exit(unittest.main())
