#!/usr/bin/env python3
"""guide_test.py: runs the commands of a guide in Markdown as its reader would.

    scripts/guide_test.py GUIDE.md BUILD-DIR

Every fenced block of the guide that the test runs carries an HTML comment
on the line before it (invisible when the page is rendered):

    <!-- test: in every terminal -->   the block starts every terminal and
                                       every command below
    <!-- test: terminal NAME -->       the block runs in a terminal of its own
                                       named NAME, until the end of the guide;
                                       its standard input stays open
    <!-- test: type into NAME -->      each line of the block is typed into
                                       terminal NAME
    <!-- test: run -->                 the block runs to its end and must end
                                       with status 0 (every command of it)

Each may end with "; ready when COMMAND": COMMAND is tried every 0.2 s until
it succeeds (60 s at most) before the next block. COMMAND and the blocks run
in bash from the top of the source tree, with HOME a fresh temporary folder
and the function `output NAME` naming the file that holds terminal NAME's
output. The line "B=build/release" of a block names BUILD-DIR instead. A `sh`
block without a comment is an error: every command of the guide is run.

At the end every terminal gets Ctrl-C (SIGINT), then SIGKILL after 10 s.
Exit status 0 when every block ran as the guide says, 1 otherwise (with the
output of every terminal), 2 on a bad guide.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DIRECTIVE = re.compile(r"^<!-- test: (.*?) -->$")
READY_SECONDS = 60
STOP_SECONDS = 10


class GuideError(Exception):
    """The guide cannot be run as written (exit status 2)."""


class StepFailed(Exception):
    """A block did not do what the guide says (exit status 1)."""


def read_blocks(path):
    """[(directive or None, language, text, line number)] in page order."""
    blocks = []
    with open(path, encoding="utf-8") as guide:
        lines = guide.read().split("\n")
    i = 0
    while i < len(lines):
        fence = lines[i]
        if not fence.startswith("```"):
            i += 1
            continue
        language = fence[3:].strip()
        match = DIRECTIVE.match(lines[i - 1]) if i > 0 else None
        start = i + 1
        i += 1
        while i < len(lines) and lines[i] != "```":
            i += 1
        if i == len(lines):
            raise GuideError(f"{path}:{start}: the block never ends")
        blocks.append((match.group(1) if match else None, language, "\n".join(lines[start:i]), start))
        i += 1
    return blocks


def parse_directive(text, where):
    """(kind, name, ready command or None) of one comment."""
    action, _, ready = text.partition("; ready when ")
    ready = ready.strip() or None
    action = action.strip()
    if action in ("in every terminal", "run"):
        return action, None, ready
    for kind in ("terminal ", "type into "):
        if action.startswith(kind) and action[len(kind):].strip():
            return kind.strip(), action[len(kind):].strip(), ready
    raise GuideError(f"{where}: unknown instruction '{text}'")


class Run:
    def __init__(self, top, build, home):
        self.top = top
        self.build = build
        self.home = home
        self.outputs = os.path.join(home, ".guide-output")
        os.mkdir(self.outputs)
        self.prelude = ['output() { printf "%s/%s" "$GUIDE_OUTPUTS" "$1"; }']
        self.terminals = {}
        self.env = dict(os.environ, HOME=home, GUIDE_OUTPUTS=self.outputs)

    def script(self, text):
        return "\n".join(self.prelude + [text]) + "\n"

    def own_build(self, text):
        return re.sub(r"^B=build/release$", "B=" + self.build, text, flags=re.M)

    def bash(self, text, **kwargs):
        return subprocess.run(["bash", "-c", self.script(text)], cwd=self.top, env=self.env,
                              **kwargs)

    def every_terminal(self, text):
        text = self.own_build(text)
        result = self.bash("set -e\n" + text)
        if result.returncode != 0:
            raise StepFailed(f"the lines of every terminal end with status {result.returncode}")
        self.prelude.append(text)

    def start_terminal(self, name, text):
        if name in self.terminals:
            raise GuideError(f"terminal {name} is started twice")
        log = open(os.path.join(self.outputs, name), "wb")
        process = subprocess.Popen(["bash", "-c", self.script(self.own_build(text))],
                                   cwd=self.top, env=self.env, stdin=subprocess.PIPE,
                                   stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        self.terminals[name] = process

    def type_into(self, name, text):
        process = self.terminals.get(name)
        if process is None:
            raise GuideError(f"no terminal {name} to type into")
        if process.poll() is not None:
            raise StepFailed(f"terminal {name} has ended (status {process.returncode})")
        process.stdin.write(text.encode() + b"\n")
        process.stdin.flush()

    def run_block(self, text):
        result = self.bash("set -e\n" + self.own_build(text), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        sys.stdout.write(result.stdout.decode(errors="replace"))
        if result.returncode != 0:
            raise StepFailed(f"the block ends with status {result.returncode}")

    def wait_ready(self, command):
        deadline = time.monotonic() + READY_SECONDS
        while time.monotonic() < deadline:
            if self.bash(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                return
            for name, process in self.terminals.items():
                if process.poll() is not None:
                    raise StepFailed(f"terminal {name} ended (status {process.returncode}) "
                                     f"before: {command}")
            time.sleep(0.2)
        raise StepFailed(f"not ready after {READY_SECONDS} s: {command}")

    def stop(self):
        for process in self.terminals.values():
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGINT)
        deadline = time.monotonic() + STOP_SECONDS
        for process in self.terminals.values():
            try:
                process.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    def show_outputs(self):
        for name in self.terminals:
            with open(os.path.join(self.outputs, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            print(f"--- terminal {name}:")
            print("    " + text.rstrip("\n").replace("\n", "\n    "))


def run_guide(guide, build):
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    blocks = read_blocks(guide)
    steps = []
    for directive, language, text, line in blocks:
        where = f"{guide}:{line}"
        if directive is None:
            if language == "sh":
                raise GuideError(f"{where}: a sh block without a test instruction")
            continue
        steps.append((where, *parse_directive(directive, where), text))
    home = tempfile.mkdtemp(prefix="guide-")
    run = Run(top, os.path.abspath(build), home)
    try:
        for where, kind, name, ready, text in steps:
            print(f"==> {where}: {kind} {name or ''}".rstrip())
            try:
                if kind == "in every terminal":
                    run.every_terminal(text)
                elif kind == "terminal":
                    run.start_terminal(name, text)
                elif kind == "type into":
                    run.type_into(name, text)
                else:
                    run.run_block(text)
                if ready:
                    run.wait_ready(ready)
            except StepFailed as failed:
                raise StepFailed(f"{where}: {failed}") from None
        return 0
    except StepFailed as failed:
        print(f"guide_test: {failed}", file=sys.stderr)
        run.stop()
        run.show_outputs()
        return 1
    finally:
        run.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    if len(sys.argv) != 3:
        print("usage: guide_test.py GUIDE.md BUILD-DIR", file=sys.stderr)
        return 2
    try:
        return run_guide(sys.argv[1], sys.argv[2])
    except GuideError as error:
        print(f"guide_test: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
