"""A Dewarper through a process's life: the interpreter exits while daemon threads are inside
dewarp() (no abort), a fork while another thread is inside dewarp() leaves a child that can go on,
memory that runs out is a MemoryError, a Dewarper dropped unclosed gives a ResourceWarning and the
set-up back, the library's set-up lines go to the `nuvrel` logger."""

import gc
import logging
import os
import select
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import numpy as np
import pytest

import nuvrel
from conftest import RIG, random_frame

WIDTH, HEIGHT = 1280, 640


def run_python(code, timeout=120):
    """Runs `code` in a new interpreter with the same module; its completed process. The timeout is
    only there to end a hang; it is far beyond what the code takes on a busy machine."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, check=False)


def test_exit_with_daemon_threads_inside_dewarp_does_not_abort():
    code = f"""
        import threading, time
        import numpy as np
        import nuvrel
        dewarper = nuvrel.Dewarper({RIG!r}, 2560, 960)
        frame = np.zeros((1440, 2560), np.uint8)
        started = threading.Barrier(3)
        def run():
            started.wait()
            while True:
                dewarper.dewarp(frame)
        for _ in range(2):
            threading.Thread(target=run, daemon=True).start()
        started.wait()
        time.sleep(0.05)
        print("exiting")
    """
    for _ in range(3):
        run = run_python(code)
        assert (run.returncode, run.stdout) == (0, "exiting\n"), run.stderr
        assert "terminate called" not in run.stderr


def wait_for_child(pid, seconds=120):
    """The child's exit status, or None when it still runs after `seconds` (then it is killed)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return None


def test_a_fork_while_another_thread_is_inside_dewarp_leaves_a_working_child():
    frame = random_frame(WIDTH, HEIGHT, seed=3)
    with nuvrel.Dewarper(RIG, WIDTH, HEIGHT) as dewarper:
        wanted = dewarper.dewarp(frame)
        stop = threading.Event()
        frames = []

        def dewarp_until_stopped():
            out = np.empty(dewarper.output_shape, np.uint8)
            while not stop.is_set():
                dewarper.dewarp(frame, out=out)
                frames.append(1)

        thread = threading.Thread(target=dewarp_until_stopped)
        thread.start()
        try:
            while len(frames) < 2:
                time.sleep(0.001)
            # The other thread spends nearly all its time inside the frame: among several forks, some
            # happen while it holds the Dewarper's lock.
            for _ in range(6):
                reader, writer = os.pipe()
                pid = os.fork()
                if pid == 0:
                    try:
                        # The child: the inherited Dewarper dewarps and closes; a new one opens.
                        good = np.array_equal(dewarper.dewarp(frame), wanted)
                        dewarper.close()
                        with nuvrel.Dewarper(RIG, WIDTH, HEIGHT, layout="tb") as again:
                            good = good and again.dewarp(frame).shape == again.output_shape
                        os.write(writer, b"ok" if good else b"wrong")
                    finally:
                        os._exit(0)
                os.close(writer)
                status = wait_for_child(pid)
                said = os.read(reader, 16) if select.select([reader], [], [], 0)[0] else b""
                os.close(reader)
                assert status == 0, "the child hung in its first dewarp() or close()"
                assert said == b"ok"
        finally:
            stop.set()
            thread.join()
        # The parent goes on as before.
        np.testing.assert_array_equal(dewarper.dewarp(frame), wanted)


@pytest.mark.skipif(bool(os.environ.get("NUVREL_PRELOADED")),
                    reason="ASan's allocator ends the process where memory runs out, instead of failing the allocation")
def test_out_of_memory_is_a_memory_error():
    # An address space too small for the tables of 7680x3840 frames (236 MB), with room for the
    # interpreter and numpy.
    code = f"""
        import resource
        import nuvrel
        with open("/proc/self/statm") as statm:
            used = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (64 << 20), resource.RLIM_INFINITY))
        try:
            nuvrel.Dewarper({RIG!r}, 7680, 3840)
        except MemoryError as error:
            print("MemoryError:", error)
        # Memory back: set-up works again in the same process.
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        nuvrel.Dewarper({RIG!r}, 256, 128).close()
        print("again")
    """
    run = run_python(code)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("MemoryError: ") and "out of memory" in run.stdout, run.stdout
    assert run.stdout.endswith("again\n")


def test_a_dewarper_dropped_unclosed_warns_and_gives_the_set_up_back():
    dewarper = nuvrel.Dewarper(RIG, 256, 128)
    shown = repr(dewarper)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        del dewarper
        gc.collect()
    assert [(w.category, str(w.message)) for w in caught] == [(ResourceWarning, f"unclosed {shown}")]
    nuvrel.Dewarper(RIG, 256, 128).close()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        closed = nuvrel.Dewarper(RIG, 256, 128)
        closed.close()
        del closed
        gc.collect()
    assert caught == []


def test_set_up_lines_go_to_the_nuvrel_logger(caplog):
    code = f"""
        import logging
        logging.basicConfig(level=logging.INFO, format="%(name)s %(levelname)s %(message)s")
        import nuvrel
        nuvrel.Dewarper({RIG!r}, 256, 128).close()
    """
    # In a process of its own: the tests' environment silences the library's own echo, which the
    # lines must not need.
    environment = dict(os.environ)
    environment.pop("NUVREL_LOG_QUIET", None)
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                         env=environment, timeout=120, check=False)
    assert run.returncode == 0, run.stderr
    lines = run.stderr.splitlines()
    assert [line.split(": ")[0] for line in lines] == ["nuvrel INFO left camera", "nuvrel INFO right camera"], lines
    assert "I/QUIL" not in run.stderr
    with caplog.at_level(logging.INFO, logger="nuvrel"):
        nuvrel.Dewarper(RIG, 256, 128).close()
    assert [r.name for r in caplog.records] == ["nuvrel", "nuvrel"]
