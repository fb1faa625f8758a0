"""What the module's tests share: the sample rig, the tool, random frames and the format conversions.

The tool reads and writes raw NV21 only; frames of the other formats are made from NV21 frames and
compared after converting the tool's output the same way (a reordering of the chroma samples).
"""

import os
import subprocess
import tempfile

import numpy as np
import pytest

import nuvrel

RIG = os.environ["NUVREL_SAMPLE_RIG"]
TEST_DATA = os.environ["NUVREL_TEST_DATA"]
TOOL = os.environ.get("NUVREL_TOOL")


def tool_environment():
    """The environment for the tool: without a runtime preloaded into the interpreter only."""
    environment = dict(os.environ)
    preloaded = environment.pop("NUVREL_PRELOADED", None)
    if preloaded:
        environment.pop(preloaded, None)
    return environment


def run_tool(*args):
    """Runs the built tool; its completed process (stdout and stderr as text)."""
    if TOOL is None:
        pytest.skip("the nuvrel tool is not built")
    return subprocess.run([TOOL, *args], capture_output=True, text=True, env=tool_environment(), check=False)


def tool_output(rig, frame, width, height, *flags, chroma="exact"):
    """The tool's raw output of one frame (layout sbs unless flags say otherwise), as bytes: with
    --chroma exact, the library's own bytes (a Dewarper with chroma="exact"), unless `chroma` names
    another (None: the tool's default)."""
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "in.nv21")
        target = os.path.join(work, "out.nv21")
        with open(source, "wb") as raw:
            raw.write(frame.tobytes())
        sampling = [] if chroma is None else ["--chroma", chroma]
        run = run_tool("dewarp", "--calib", rig, "--size", f"{width}x{height}", "--quiet", *sampling, *flags, source,
                       target)
        assert run.returncode == 0, run.stderr
        with open(target, "rb") as raw:
            return raw.read()


def random_frame(width, height, seed):
    """A random NV21 frame, (height * 3 // 2, width) uint8."""
    return np.random.default_rng(seed).integers(0, 256, (height * 3 // 2, width), dtype=np.uint8)


def as_format(nv21, pixel_format):
    """An NV21 frame of shape (rows * 3 // 2, width) in another format, packed the same way."""
    rows = nv21.shape[0] * 2 // 3
    width = nv21.shape[1]
    luma, chroma = nv21[:rows], nv21[rows:]
    if pixel_format == "nv21":
        return nv21.copy()
    if pixel_format == "nv12":
        out = nv21.copy()
        out[rows:, 0::2] = chroma[:, 1::2]
        out[rows:, 1::2] = chroma[:, 0::2]
        return out
    u = np.ascontiguousarray(chroma[:, 1::2])
    v = np.ascontiguousarray(chroma[:, 0::2])
    return np.concatenate([luma.ravel(), u.ravel(), v.ravel()]).reshape(rows * 3 // 2, width)


def planes_of(frame, pixel_format):
    """The planes of a packed frame: (Y, VU), (Y, UV) or (Y, U, V), each a view into it."""
    rows = frame.shape[0] * 2 // 3
    width = frame.shape[1]
    if pixel_format != "i420":
        return (frame[:rows], frame[rows:])
    flat = frame.reshape(-1)
    quarter = rows * width // 4
    u = flat[rows * width:rows * width + quarter].reshape(rows // 2, width // 2)
    v = flat[rows * width + quarter:].reshape(rows // 2, width // 2)
    return (frame[:rows], u, v)


@pytest.fixture
def dewarper_factory():
    """Opens Dewarpers and closes whatever a test leaves open, so the next test can set up."""
    opened = []

    def open_dewarper(*args, **kwargs):
        dewarper = nuvrel.Dewarper(*args, **kwargs)
        opened.append(dewarper)
        return dewarper

    yield open_dewarper
    for dewarper in opened:
        dewarper.close()
