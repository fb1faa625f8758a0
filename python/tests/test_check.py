"""nuvrel.check: the warnings and the coverage figures `nuvrel check` prints, as Python objects; a
rejected file raises CalibrationError with the tool's explanation."""

import os
import re

import numpy as np
import pytest

import nuvrel
from conftest import RIG, TEST_DATA, run_tool


def data(name):
    return os.path.join(TEST_DATA, name)


@pytest.mark.parametrize("path", [RIG, data("warn_focal_long.txt"), data("warn_glued_key.txt"),
                                  data("warn_eyes_swapped.txt")])
def test_warnings_are_the_tools(path):
    report = nuvrel.check(path)
    printed = run_tool("check", path).stdout
    shown = "".join(f"warning: {warning}\n" for warning in report.warnings)
    assert shown == "".join(re.findall(r"^warning: .*\n(?:  .*\n)?", printed, re.MULTILINE))
    assert report.path == path and report.coverage is None
    for warning in report.warnings:
        assert warning.line >= 0 and warning.text in str(warning)
        if warning.line:
            assert warning.line_text in str(warning)


def printed_coverage(text):
    """Per eye, the figures `nuvrel check --size` prints, as it rounds them."""
    eyes = []
    for block in re.findall(r"^(left|right) eye\n((?:  .*\n)+)", text.split("Coverage of each eye")[1], re.MULTILINE):
        lines = block[1]
        eye = {"inside": re.search(r"inside the image: +([\d.]+) %", lines).group(1),
               "reach": re.search(r"reaches: +(.*) \(degrees", lines).group(1),
               "lens": re.search(r"lens ([-\d.]+) at the axis, ([-\d.]+) at 90", lines).groups()}
        fold = re.search(r"lens fold: +at ([\d.]+) degrees off axis, inside the view \(which reaches ([\d.]+)\): "
                         r"([\d.]+) %", lines)
        eye["fold"] = fold.groups() if fold else None
        eyes.append(eye)
    return eyes


@pytest.mark.parametrize("path, size", [(RIG, (2560, 960)), (data("warn_lens_folds.txt"), (512, 256)),
                                        (data("warn_focal_long.txt"), (640, 240))])
def test_coverage_figures_are_the_tools(path, size):
    report = nuvrel.check(path, size)
    printed = run_tool("check", path, "--size", f"{size[0]}x{size[1]}").stdout
    for eye, figures in zip(report.coverage, printed_coverage(printed)):
        assert (eye.width, eye.height) == (size[0] // 2, size[1])
        assert f"{100 * eye.inside_share:.2f}" == figures["inside"]
        assert (f"{eye.reach_left:.1f} left, {eye.reach_right:.1f} right, {eye.reach_up:.1f} up, "
                f"{eye.reach_down:.1f} down") == figures["reach"]
        assert (f"{eye.lens_pixels_per_degree_at_axis:.2f}", f"{eye.lens_pixels_per_degree_at_90:.2f}") == \
            figures["lens"]
        if figures["fold"]:
            assert (f"{eye.fold_degrees:.1f}", f"{eye.view_degrees:.1f}", f"{100 * eye.folded_share:.2f}") == \
                figures["fold"]
        kinds = eye.kinds
        assert kinds.shape == (eye.height, eye.width) and kinds.dtype == np.uint8 and not kinds.flags.writeable
        assert np.mean(kinds != nuvrel.EyeCoverage.OUTSIDE) == pytest.approx(eye.inside_share)
        assert np.mean(kinds == nuvrel.EyeCoverage.FOLDED) == pytest.approx(eye.folded_share)


def test_check_runs_while_a_dewarper_is_open():
    alone = nuvrel.check(RIG, (256, 128)).coverage
    with nuvrel.Dewarper(RIG, 256, 128):
        beside = nuvrel.check(RIG, (256, 128)).coverage
    for a, b in zip(alone, beside):
        assert a.inside_share == b.inside_share
        np.testing.assert_array_equal(a.kinds, b.kinds)


def test_a_rejected_file_raises_the_tools_explanation():
    path = data("bad_first_line_comment.txt")
    with pytest.raises(nuvrel.CalibrationError) as caught:
        nuvrel.check(path, (256, 128))
    assert run_tool("check", path).stdout == f"rejected: {caught.value}\n"
    assert caught.value.line == 1 and caught.value.reason in str(caught.value)


@pytest.mark.parametrize("path, size, exception, message", [
    ("/nonexistent/rig.txt", None, FileNotFoundError, "No such file or directory"),
    (TEST_DATA, None, IsADirectoryError, "is a directory, not a calibration file"),
    (RIG, (2562, 960), ValueError, "size 2562x960 has eyes 1281 pixels wide"),
    (RIG, "2560x960", TypeError, "size must be a pair of ints"),
    (RIG, "25", TypeError, "size must be a pair of ints"),
    (RIG, (2560.0, 960), TypeError, "size must be a pair of ints"),
    (RIG, (True, 960), TypeError, "size must be a pair of ints"),
    (RIG, (2 ** 31, 960), OverflowError, "size's width 2147483648 is too large for the library's 32-bit sizes"),
    (RIG, (40000, 40000), ValueError, "size 40000x40000 is too large for the library's 32-bit table sizes"),
    (None, None, TypeError, "expected str, bytes or os.PathLike object"),
    (RIG + "\0.bak", None, ValueError, "embedded null byte"),
])
def test_bad_arguments_are_refused_with_their_reason(path, size, exception, message):
    with pytest.raises(exception, match=message):
        nuvrel.check(path, size)


def printed_disparity(text):
    """The vertical disparity rows `nuvrel check --size` prints: place, at 1 m, at 3 m (as printed)."""
    block = text.split("Vertical disparity")[1]
    return re.findall(r"^  (.+?): +([-+][\d.]+) / ([-+][\d.]+)$", block, re.MULTILINE)


@pytest.mark.parametrize("view, flags", [({}, []), ({"swap_eyes": True}, ["--swap-eyes"]),
                                         ({"rotate": (5, 3, 1)}, ["--rotate", "5,3,1"]),
                                         ({"rotate": [0, 0, 30], "swap_eyes": True}, ["--rotate", "0,0,30",
                                                                                      "--swap-eyes"]),
                                         ({"eye_size": (800, 600)}, ["--eye-size", "800x600"])],
                         ids=["plain", "swap-eyes", "rotate", "rolled-and-swapped", "eye-size"])
def test_the_view_options_give_the_tools_figures(view, flags):
    size = (2560, 960)
    report = nuvrel.check(RIG, size, **view)
    printed = run_tool("check", RIG, "--size", f"{size[0]}x{size[1]}", *flags).stdout
    assert [(row["place"], f"{row['at_1_m']:+.2f}", f"{row['at_3_m']:+.2f}") for row in report.disparity] == \
        printed_disparity(printed)
    for eye, figures in zip(report.coverage, printed_coverage(printed)):
        assert f"{100 * eye.inside_share:.2f}" == figures["inside"]
        assert (f"{eye.reach_left:.1f} left, {eye.reach_right:.1f} right, {eye.reach_up:.1f} up, "
                f"{eye.reach_down:.1f} down") == figures["reach"]


def test_the_values_as_read():
    values = nuvrel.check(RIG).values
    assert values["left"] == {
        "size": (1280, 960), "focal_length": 292.4, "principal_point": (641.8, 478.6), "pixel_aspect_ratio": 1.0,
        "radial_distortion": (0.0121, -0.00207, 0.000094), "tangential_distortion": (0.0, 0.0),
        "position": (0.0, 0.0, 0.0), "orientation": (0.0124, -0.0211, 0.0079)}
    assert values["right"]["position"] == (0.0642, 0.0003, -0.0002)
    printed = run_tool("check", RIG).stdout
    imu = re.search(r"\[IMU\]\n  time offset: +([\d.]+) ms\n  orientation: +(.*)\n", printed)
    assert values["imu"] == {"time_offset_in_ms": float(imu.group(1)),
                             "orientation": tuple(float(v) for v in imu.group(2).split())}
    assert nuvrel.check(RIG).disparity is None


def test_sizes_are_any_sequence_of_two_ints():
    wanted = nuvrel.check(RIG, (512, 256), eye_size=(100, 50)).coverage[0].inside_share
    for size, eye in [([512, 256], [100, 50]), (np.array([512, 256]), range(100, 49, -50))]:
        assert nuvrel.check(RIG, size, eye_size=eye).coverage[0].inside_share == wanted
