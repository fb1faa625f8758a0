"""Stereo fisheye frames to 180 x 180 degree latitude/longitude (VR180) views, with numpy arrays."""

import os
from types import TracebackType
from typing import Literal, Optional, Sequence, Tuple, Type, Union

import numpy as np
import numpy.typing as npt

Frame = npt.NDArray[np.uint8]
# One frame: a (height * 3 // 2, width) array, or its planes ((Y, VU), (Y, UV) or (Y, U, V)).
Planes = Union[Frame, Tuple[Frame, ...], Sequence[Frame]]
Output = Union[Frame, Tuple[Frame, ...]]
Layout = Literal["sbs", "tb", "separate"]
Outside = Literal["edge", "black"]
PixelFormat = Literal["nv21", "nv12", "i420", "yuv420p"]
Path = Union[str, "os.PathLike[str]"]

class CalibrationError(ValueError):
    """A calibration file that set-up rejects; str() is the explanation `nuvrel check` prints."""

    path: str
    line: int  # 1-based; 0 when no one line is at fault
    line_text: str
    reason: str

class Dewarper:
    """libnuvrel set up for one calibration and side-by-side frame size (any number open at once)."""

    def __init__(
        self,
        calibration: Path,
        width: int,
        height: int,
        *,
        layout: Layout = "sbs",
        outside: Outside = "edge",
        swap_eyes: bool = False,
        rotate: Tuple[float, float, float] = (0, 0, 0),
        pixel_format: PixelFormat = "nv21",
    ) -> None: ...
    def dewarp(self, frame: Planes, out: Optional[Union[Output, Tuple[Output, Output]]] = None) -> Union[Frame, Tuple[Frame, Frame], Output]:
        """Dewarps one frame into a new array of output_shape, or into `out` (returned as given)."""
    def close(self) -> None:
        """Tears the set-up down and gives its memory back."""
    def __enter__(self) -> "Dewarper": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> bool: ...
    @property
    def closed(self) -> bool: ...
    @property
    def calibration(self) -> str: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def layout(self) -> Layout: ...
    @property
    def pixel_format(self) -> Literal["nv21", "nv12", "i420"]: ...
    @property
    def outside(self) -> Outside: ...
    @property
    def swap_eyes(self) -> bool: ...
    @property
    def rotate(self) -> Tuple[float, float, float]: ...
    @property
    def output_shape(self) -> Union[Tuple[int, int], Tuple[Tuple[int, int], Tuple[int, int]]]: ...

class CalibrationWarning:
    """What set-up accepts but is probably wrong; str() is the warning as `nuvrel check` prints it."""

    @property
    def line(self) -> int: ...
    @property
    def text(self) -> str: ...
    @property
    def line_text(self) -> str: ...

class EyeCoverage:
    """What one eye's 180 x 180 degree view gets from its lens at a frame size."""

    INSIDE: int
    OUTSIDE: int
    FOLDED: int
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def inside_share(self) -> float: ...
    @property
    def folded_share(self) -> float: ...
    @property
    def reach_left(self) -> float: ...
    @property
    def reach_right(self) -> float: ...
    @property
    def reach_up(self) -> float: ...
    @property
    def reach_down(self) -> float: ...
    @property
    def fold_degrees(self) -> Optional[float]: ...
    @property
    def view_degrees(self) -> float: ...
    @property
    def lens_pixels_per_degree_at_axis(self) -> float: ...
    @property
    def lens_pixels_per_degree_at_90(self) -> float: ...
    @property
    def kinds(self) -> Frame:
        """A read-only (height, width) array of INSIDE, OUTSIDE and FOLDED."""

class CheckReport:
    """What check() found in an accepted calibration file."""

    @property
    def path(self) -> str: ...
    @property
    def warnings(self) -> list[CalibrationWarning]: ...
    @property
    def coverage(self) -> Optional[Tuple[EyeCoverage, EyeCoverage]]:
        """(left, right) when check() was given a size."""

def check(path: Path, size: Optional[Tuple[int, int]] = None) -> CheckReport:
    """Reads a calibration file as set-up does: its warnings and, with a size, each eye's coverage."""
