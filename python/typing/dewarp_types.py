"""What mypy must infer from the package's stub (checked by scripts/test-python-package; never run).

assert_type fails the check when the stub gives another type: one array for "sbs" and "tb", a
pair for "separate", out= returned as given.
"""

import pathlib
from typing import Tuple

import numpy as np
import numpy.typing as npt
from typing_extensions import assert_type

import nuvrel

Frame = npt.NDArray[np.uint8]
frame = np.zeros((192, 256), np.uint8)

with nuvrel.Dewarper("rig.txt", 256, 128) as sbs:
    assert_type(sbs.dewarp(frame), Frame)
with nuvrel.Dewarper(b"rig.txt", 256, 128, layout="tb", rotate=[1.0, 2.0, 3.0]) as tb:
    assert_type(tb.dewarp(bytes(frame)), Frame)
with nuvrel.Dewarper(pathlib.Path("rig.txt"), 256, 128, layout="separate", pixel_format="i420") as separate:
    assert_type(separate.dewarp(frame), Tuple[Frame, Frame])
    eyes = (np.empty((192, 128), np.uint8), np.empty((192, 128), np.uint8))
    assert_type(separate.dewarp(frame, out=eyes), Tuple[Frame, Frame])

report = nuvrel.check("rig.txt", size=[2560, 960])
for warning in report.warnings:
    assert_type(warning.line, "int | None")
if report.coverage is not None:
    left, right = report.coverage
    assert_type(left.inside_share, float)
assert_type(nuvrel.__version__, str)

summary = nuvrel.convert("in.mp4", "out.mp4", calibration="rig.txt", progress=lambda done, total: None, crf=20)
assert_type(summary.frames, int)
assert_type(nuvrel.import_calibration(["camchain.yaml"], "rig.txt", source="kalibr").output, str)

with nuvrel.frames("in.mp4") as reader, reader.writer("out.mp4", layout="tb") as writer:
    for decoded, seconds in reader:
        assert_type(seconds, float)
        writer.write(separate.dewarp(decoded))

with nuvrel.Dewarper("rig.txt", 256, 128, eye_size=(96, 96)) as geometry:
    assert_type(geometry.direction([0.5, 1.0], 3, "right"), npt.NDArray[np.float64])
    x, y = geometry.pixel(geometry.fisheye_direction(10.0, 20.0))
    assert_type(x, npt.NDArray[np.float64])
