"""A Dewarper's sampling (chroma=, interp=) and a frame's own turn (dewarp's rotate=), each against
the tool's raw output with the same options: the same plans, the same bytes."""

import numpy as np
import pytest

import nuvrel
from conftest import RIG, random_frame, tool_output

WIDTH, HEIGHT = 256, 128
SAMPLINGS = [(chroma, interp) for chroma in ("sited", "exact") for interp in ("bilinear", "bicubic", "lanczos")]


@pytest.fixture(scope="module")
def frame():
    return random_frame(WIDTH, HEIGHT, seed=57)


@pytest.mark.parametrize("chroma, interp", SAMPLINGS)
def test_each_sampling_gives_the_tools_bytes(dewarper_factory, frame, chroma, interp):
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT, chroma=chroma, interp=interp)
    assert (dewarper.chroma, dewarper.interp) == (chroma, interp)
    wanted = tool_output_with(frame, "--interp", interp, chroma=chroma)
    assert dewarper.dewarp(frame).tobytes() == wanted


def test_the_default_is_sited_bilinear_as_the_tools(dewarper_factory, frame):
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT)
    assert (dewarper.chroma, dewarper.interp) == ("sited", "bilinear")
    assert dewarper.dewarp(frame).tobytes() == tool_output_with(frame)
    # Sited chroma is not the library's: the option reaches the frame.
    assert dewarper.dewarp(frame).tobytes() != tool_output_with(frame, chroma="exact")


def tool_output_with(frame, *flags, chroma=None):
    """The tool's output with its own sampling defaults unless the arguments name them."""
    return tool_output(RIG, frame, WIDTH, HEIGHT, *flags, chroma=chroma)


def turn_matrix(yaw, pitch, roll):
    """R_y(yaw) R_x(pitch) R_z(roll), the matrix of (yaw, pitch, roll) in degrees."""
    y, p, r = np.radians([yaw, pitch, roll])
    ry = np.array([[np.cos(y), 0, np.sin(y)], [0, 1, 0], [-np.sin(y), 0, np.cos(y)]])
    rx = np.array([[1, 0, 0], [0, np.cos(p), -np.sin(p)], [0, np.sin(p), np.cos(p)]])
    rz = np.array([[np.cos(r), -np.sin(r), 0], [np.sin(r), np.cos(r), 0], [0, 0, 1]])
    return ry @ rx @ rz


@pytest.mark.parametrize("turn, own", [((12, -5, 3), (0, 0, 0)), ((-30, 0, 10), (0, 0, 0)), ((0, 8, 0), (0, 0, 0))])
def test_a_frames_turn_gives_the_tools_rotated_output(dewarper_factory, frame, turn, own):
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT, rotate=own)
    plain = dewarper.dewarp(frame).tobytes()
    turned = dewarper.dewarp(frame, rotate=turn)
    assert turned.tobytes() == tool_output_with(frame, "--rotate", ",".join(map(str, turn)))
    # The same turn again comes from the kept plan, the same bytes.
    assert dewarper.dewarp(frame, rotate=list(turn)).tobytes() == turned.tobytes()
    # As a matrix, nested lists or an array.
    assert dewarper.dewarp(frame, rotate=turn_matrix(*turn)).tobytes() == turned.tobytes()
    assert dewarper.dewarp(frame, rotate=turn_matrix(*turn).tolist()).tobytes() == turned.tobytes()
    # A frame without rotate= is the Dewarper's own view again.
    assert dewarper.dewarp(frame).tobytes() == plain


def test_a_frames_turn_comes_on_top_of_the_dewarpers(dewarper_factory, frame):
    # Two yaws add: 10 degrees of the Dewarper's and 15 of the frame's look as the tool's 25.
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT, rotate=(10, 0, 0), chroma="exact", interp="bicubic")
    out = dewarper.dewarp(frame, rotate=(15, 0, 0))
    wanted = tool_output(RIG, frame, WIDTH, HEIGHT, "--interp", "bicubic", "--rotate", "25,0,0")
    assert out.tobytes() == wanted


BAD_TURNS = [
    ((1, 2), TypeError, "rotate must be"),
    ("0,0,0", TypeError, "rotate must be"),
    ([[1, 0], [0, 1]], TypeError, "rotate must be"),
    ((0, float("nan"), 0), ValueError, "rotate: "),
    ((0, 0, float("inf")), ValueError, "rotate: "),
    ((400, 0, 0), ValueError, "rotate: "),
    (np.diag([1.0, 1.0, np.nan]), ValueError, "not finite"),
    (np.diag([1.0, 1.0, -1.0]), ValueError, "not a rotation"),  # a mirror: determinant -1
    (np.diag([1.0, 1.0, 1.001]), ValueError, "not a rotation"),
    (np.eye(3) * 2, ValueError, "not a rotation"),
]


@pytest.mark.parametrize("rotate, exception, message", BAD_TURNS)
def test_bad_turns_are_refused(dewarper_factory, frame, rotate, exception, message):
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT)
    plain = dewarper.dewarp(frame).tobytes()
    with pytest.raises(exception, match=message):
        dewarper.dewarp(frame, rotate=rotate)
    assert dewarper.dewarp(frame).tobytes() == plain


def test_a_matrix_within_the_tolerance_is_taken(dewarper_factory, frame):
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT)
    nearly = turn_matrix(5, 0, 0)
    nearly[0, 0] += 1e-8
    dewarper.dewarp(frame, rotate=nearly)
