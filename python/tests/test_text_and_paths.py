"""Bytes from files and paths: a calibration whose lines are not UTF-8 (a video passed as the rig, a
Latin-1 key) raises CalibrationError or warns, never UnicodeDecodeError; a path is str, bytes or
os.PathLike, and one that is not UTF-8 opens as open() opens it; a file that cannot be opened says
why in the stereo layer's words."""

import os
import pathlib
import warnings

import pytest

import nuvrel
from conftest import RIG, TEST_DATA, run_tool

WIDTH, HEIGHT = 256, 128


def rig_bytes():
    with open(RIG, "rb") as rig:
        return rig.read()


# (name, bytes of the file, the line at fault as read)
REJECTED = [
    ("a video given as the rig", b"\x00\x00\x00\x20ftypisom\xff\xd8\xff\xe0\x89PNG\r\n", None),
    ("a value that is not UTF-8", b"[Left]\nsize_x: \xff\xfe1280\n", b"size_x: \xff\xfe1280"),
]


@pytest.mark.parametrize("name, content, line", REJECTED, ids=[r[0] for r in REJECTED])
def test_a_rejected_file_that_is_not_utf8_raises_calibration_error(tmp_path, name, content, line):
    path = tmp_path / "rig.txt"
    path.write_bytes(content)
    for call in (lambda: nuvrel.Dewarper(str(path), WIDTH, HEIGHT), lambda: nuvrel.check(path)):
        with pytest.raises(nuvrel.CalibrationError) as caught:
            call()
        error = caught.value
        # What a person reads prints anywhere; the line as read gives its bytes back.
        str(error).encode("ascii", "backslashreplace").decode("ascii")
        print(error, error.reason)
        assert run_tool("check", str(path)).stdout == f"rejected: {error}\n"
        if line is not None:
            assert os.fsencode(error.line_text) == line


def test_a_warned_line_that_is_not_utf8_warns(tmp_path):
    path = tmp_path / "rig.txt"
    path.write_bytes(rig_bytes().replace(b"[Left]\n", b"[Left]\nfoc\xe9l_length: 260\n", 1))
    [warning] = nuvrel.check(path).warnings
    assert os.fsencode(warning.line_text) == b"foc\xe9l_length: 260"
    assert "\\xE9" in str(warning) and "\\xE9" in warning.text
    printed = run_tool("check", str(path)).stdout
    assert f"warning: {warning}\n" in printed
    with pytest.warns(nuvrel.CalibrationWarning) as shown:
        nuvrel.Dewarper(path, WIDTH, HEIGHT).close()
    assert [str(w.message) for w in shown] == [str(warning)]


@pytest.fixture
def latin1_rig(tmp_path):
    """The sample rig under a name that is not UTF-8 (valid on Linux), as bytes."""
    name = os.fsencode(str(tmp_path)) + b"/rig-\xe9t\xe9.txt"
    with open(name, "wb") as rig:
        rig.write(rig_bytes())
    return name


@pytest.mark.parametrize("form", ["bytes", "str", "pathlib"])
def test_a_path_that_is_not_utf8_opens_in_every_form(latin1_rig, form):
    given = {"bytes": latin1_rig, "str": os.fsdecode(latin1_rig), "pathlib": pathlib.Path(os.fsdecode(latin1_rig))}[
        form]
    with nuvrel.Dewarper(given, WIDTH, HEIGHT) as dewarper:
        assert os.fsencode(dewarper.calibration) == latin1_rig
        repr(dewarper).encode("utf-8")  # a repr prints
    report = nuvrel.check(given)
    assert os.fsencode(report.path) == latin1_rig and report.warnings == []


def test_a_rejected_file_with_a_name_that_is_not_utf8(tmp_path):
    name = os.fsencode(str(tmp_path)) + b"/bad-\xff.txt"
    with open(name, "wb") as rig:
        rig.write(b"[Left]\nsize_x: wide\n")
    with pytest.raises(nuvrel.CalibrationError) as caught:
        nuvrel.Dewarper(name, WIDTH, HEIGHT)
    assert os.fsencode(caught.value.path) == name
    assert "bad-\\xff.txt:2: " in str(caught.value)


# (path, exception, the words)
UNOPENABLE = [
    (b"/nonexistent/rig.txt", FileNotFoundError, "No such file or directory"),
    ("/nonexistent/rig.txt", FileNotFoundError, "No such file or directory"),
    (pathlib.Path(TEST_DATA), IsADirectoryError, "is a directory, not a calibration file"),
    (os.fsencode(TEST_DATA), IsADirectoryError, "is a directory, not a calibration file"),
]


@pytest.mark.parametrize("path, exception, words", UNOPENABLE)
def test_a_file_that_cannot_be_opened_says_why(path, exception, words):
    for call in (lambda: nuvrel.Dewarper(path, WIDTH, HEIGHT), lambda: nuvrel.check(path)):
        with pytest.raises(exception) as caught:
            call()
        assert words in caught.value.strerror
        assert caught.value.filename == os.fspath(path)


def test_errors_and_warnings_made_by_hand_have_their_attributes():
    error = nuvrel.CalibrationError("made here")
    assert (error.path, error.line, error.line_text, error.reason) == (None, None, None, None)
    assert str(error) == "made here" and isinstance(error, ValueError)
    warning = nuvrel.CalibrationWarning("made here")
    assert (warning.line, warning.text, warning.line_text) == (None, None, None)
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("always")
        warnings.warn(warning)
    assert shown[0].category is nuvrel.CalibrationWarning
