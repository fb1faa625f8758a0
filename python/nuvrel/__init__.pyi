"""Stereo fisheye frames to 180 x 180 degree latitude/longitude (VR180) views, with numpy arrays."""

import os
from types import TracebackType
from typing import Any, Callable, Dict, Generic, List, Literal, Optional, Sequence, Tuple, Type, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt

Frame = npt.NDArray[np.uint8]
Maps = npt.NDArray[np.float32]
# One frame: a (height * 3 // 2, width) array, or its planes ((Y, VU), (Y, UV) or (Y, U, V)).
Planes = Union[Frame, Tuple[Frame, ...], Sequence[Frame]]
Output = Union[Frame, Tuple[Frame, ...]]
Layout = Literal["sbs", "tb", "separate"]
Outside = Literal["edge", "black"]
PixelFormat = Literal["nv21", "nv12", "i420", "yuv420p"]
Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Self = TypeVar("_Self")

__version__: str

class CalibrationError(ValueError):
    """A calibration file that set-up rejects; str() is the explanation `nuvrel check` prints."""

    # None on one made by hand.
    path: Optional[str]
    line: Optional[int]  # 1-based; 0 when no one line is at fault
    line_text: Optional[str]  # the line as read (os.fsencode gives its bytes back)
    reason: Optional[str]

class CalibrationWarning(UserWarning):
    """What set-up accepts but is probably wrong; str() is the warning as `nuvrel check` prints it."""

    line: Optional[int]
    text: Optional[str]
    line_text: Optional[str]

_Layout = TypeVar("_Layout", bound=str)
# What out= may be: returned as given.
_Out = TypeVar("_Out", bound=Union["np.ndarray[Any, Any]", Tuple[Any, ...], List[Any], bytearray, memoryview])
# A buffer-protocol frame (bytes, bytearray, memoryview) of the frame's byte count.
Buffer = Union[bytes, bytearray, memoryview]
Input = Union[Planes, Buffer]

class Dewarper(Generic[_Layout]):
    """libnuvrel set up for one calibration and side-by-side frame size (any number at once).

    The layout is part of the type, so that dewarp() gives one array for "sbs" and "tb" and a
    pair of them for "separate".
    """

    @overload
    def __init__(
        self: "Dewarper[Literal['sbs']]",
        calibration: Path,
        width: int,
        height: int,
        *,
        layout: Literal["sbs"] = ...,
        outside: Outside = ...,
        swap_eyes: bool = ...,
        rotate: Sequence[float] = ...,
        pixel_format: PixelFormat = ...,
        eye_size: Optional[Sequence[int]] = ...,
        strict: bool = ...,
    ) -> None: ...
    @overload
    def __init__(
        self: "Dewarper[Literal['tb']]",
        calibration: Path,
        width: int,
        height: int,
        *,
        layout: Literal["tb"],
        outside: Outside = ...,
        swap_eyes: bool = ...,
        rotate: Sequence[float] = ...,
        pixel_format: PixelFormat = ...,
        eye_size: Optional[Sequence[int]] = ...,
        strict: bool = ...,
    ) -> None: ...
    @overload
    def __init__(
        self: "Dewarper[Literal['separate']]",
        calibration: Path,
        width: int,
        height: int,
        *,
        layout: Literal["separate"],
        outside: Outside = ...,
        swap_eyes: bool = ...,
        rotate: Sequence[float] = ...,
        pixel_format: PixelFormat = ...,
        eye_size: Optional[Sequence[int]] = ...,
        strict: bool = ...,
    ) -> None: ...
    @overload
    def __init__(
        self: "Dewarper[str]",
        calibration: Path,
        width: int,
        height: int,
        *,
        layout: str,
        outside: str = ...,
        swap_eyes: bool = ...,
        rotate: Sequence[float] = ...,
        pixel_format: str = ...,
        eye_size: Optional[Sequence[int]] = ...,
        strict: bool = ...,
    ) -> None: ...
    @overload
    def dewarp(self: "Dewarper[Literal['sbs']]", frame: Input, out: None = None) -> Frame: ...
    @overload
    def dewarp(self: "Dewarper[Literal['tb']]", frame: Input, out: None = None) -> Frame: ...
    @overload
    def dewarp(self: "Dewarper[Literal['separate']]", frame: Input, out: None = None) -> Tuple[Frame, Frame]: ...
    @overload
    def dewarp(self: "Dewarper[str]", frame: Input, out: None = None) -> Union[Frame, Tuple[Frame, Frame]]: ...
    @overload
    def dewarp(self, frame: Input, out: _Out) -> _Out:
        """Dewarps one frame into `out` and returns it as given."""
    def maps(self) -> Tuple[Tuple[Maps, Maps], Tuple[Maps, Maps]]:
        """((left_x, left_y), (right_x, right_y)): float32 maps in cv2.remap's convention."""
    def direction(
        self, x: npt.ArrayLike, y: npt.ArrayLike, eye: Literal["left", "right"] = "left"
    ) -> npt.NDArray[np.float64]:
        """The unit directions output pixels (x, y) look along, shape x.shape + (3,)."""
    def pixel(
        self, direction: npt.ArrayLike, eye: Literal["left", "right"] = "left"
    ) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
        """The output pixels (x, y) that look along directions (..., 3)."""
    def fisheye_direction(
        self, u: npt.ArrayLike, v: npt.ArrayLike, eye: Literal["left", "right"] = "left"
    ) -> npt.NDArray[np.float64]:
        """The directions the lens projects onto fisheye pixels (u, v) of the eye's own half."""
    def close(self) -> None:
        """Tears the set-up down, so that another Dewarper can be opened."""
    def __enter__(self: "_Self") -> "_Self": ...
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
    def strict(self) -> bool: ...
    @property
    def eye_size(self) -> Tuple[int, int]: ...
    @property
    def output_shape(self) -> Union[Tuple[int, int], Tuple[Tuple[int, int], Tuple[int, int]]]: ...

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
    def warnings(self) -> List[CalibrationWarning]: ...
    @property
    def coverage(self) -> Optional[Tuple[EyeCoverage, EyeCoverage]]:
        """(left, right) when check() was given a size."""
    @property
    def values(self) -> Dict[str, Dict[str, Any]]:
        """The values as read, by the file's keys: {'left': {...}, 'right': {...}, 'imu': {...}}."""
    @property
    def disparity(self) -> Optional[List[Dict[str, Any]]]:
        """With a size: rows of {'place', 'across', 'down', 'at_1_m', 'at_3_m'}."""

def check(
    path: Path,
    size: Optional[Sequence[int]] = None,
    *,
    swap_eyes: bool = False,
    rotate: Sequence[float] = (0, 0, 0),
    eye_size: Optional[Sequence[int]] = None,
) -> CheckReport:
    """Reads a calibration file as set-up does: its warnings and, with a size, each eye's coverage."""

class JobError(RuntimeError):
    """A job of the tool (convert, import_calibration) that failed: str() is what the tool said."""

    status: int
    messages: str
    output: str
    def __init__(self, message: str, status: int = ..., messages: str = ..., output: str = ...) -> None: ...

class JobSummary:
    """What a finished job did."""

    input: str
    outputs: List[str]
    frames: int
    total: int
    messages: str
    output: str
    def __init__(self, input: str, outputs: List[str], frames: int, total: int, messages: str, output: str) -> None: ...

def convert(
    input: Path,
    output: Union[Path, Sequence[Path]],
    *,
    calibration: Path,
    progress: Union[Callable[[int, int], object], bool, None] = None,
    strict: bool = False,
    **options: Any,
) -> JobSummary:
    """Runs `nuvrel dewarp --calib CALIBRATION [OPTIONS] INPUT OUTPUT` in this process."""

def import_calibration(sources: Union[Path, Sequence[Path]], output: Path, *, source: str, **options: Any) -> JobSummary:
    """Runs `nuvrel import --from SOURCE FILE... -o OUTPUT [OPTIONS]` in this process."""

class VideoWriter:
    """A VR180 video output for the frames of a VideoReader (made by its writer())."""

    def write(self, eyes: Tuple[Input, Input], time: Optional[float] = None) -> None: ...
    def close(self) -> None: ...
    def __enter__(self: "_Self") -> "_Self": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> bool: ...
    @property
    def closed(self) -> bool: ...

class VideoReader:
    """The decoded stereo frames of a media file: (NV21 frame, seconds) pairs."""

    def __iter__(self) -> "VideoReader": ...
    def __next__(self) -> Tuple[Frame, float]: ...
    def close(self) -> None: ...
    def __enter__(self: "_Self") -> "_Self": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> bool: ...
    def writer(
        self,
        path: Path,
        *,
        layout: Literal["sbs", "tb"] = "sbs",
        codec: Optional[str] = None,
        crf: Union[int, float, str, None] = None,
        preset: Optional[str] = None,
        bitrate: Optional[int] = None,
        vr_metadata: bool = True,
    ) -> VideoWriter: ...
    @property
    def path(self) -> str: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def frame_count(self) -> int: ...
    @property
    def frames_read(self) -> int: ...
    @property
    def time_base(self) -> Tuple[int, int]: ...
    @property
    def damage_report(self) -> str: ...
    @property
    def closed(self) -> bool: ...

def frames(path: Path, *, stop_on_damage: bool = False) -> VideoReader:
    """The decoded stereo frames of a media file."""
