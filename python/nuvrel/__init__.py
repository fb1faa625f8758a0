"""Stereo fisheye frames to 180 x 180 degree latitude/longitude (VR180) views, with numpy arrays.

Dewarper sets up libnuvrel for one calibration and frame size and dewarps frames; check reads a
calibration file as set-up does and says what it thinks of it. The library's set-up lines go to
the ``nuvrel`` logger of Python's logging.

The compiled part is nuvrel._nuvrel; everything public is here, under this package's name.
"""

import dataclasses as _dataclasses
import logging as _logging
import os as _os
from typing import Any as _Any
from typing import Callable as _Callable
from typing import List as _List
from typing import Optional as _Optional
from typing import Sequence as _Sequence
from typing import Union as _Union

from . import _nuvrel
from ._nuvrel import (
    CalibrationError,
    CalibrationWarning,
    CheckReport,
    Dewarper,
    EyeCoverage,
    __version__,
    check,
)

__all__ = [
    "CalibrationError",
    "CalibrationWarning",
    "CheckReport",
    "Dewarper",
    "EyeCoverage",
    "JobError",
    "JobSummary",
    "check",
    "convert",
    "import_calibration",
    "__version__",
]

# Video frames in and out, where the package was built with the tool's video support.
if hasattr(_nuvrel, "frames"):
    from ._nuvrel import VideoReader, VideoWriter, frames

    __all__ += ["VideoReader", "VideoWriter", "frames"]

# Shown under the package's name, as a user imports them.
for _public in (CalibrationError, CalibrationWarning, CheckReport, Dewarper, EyeCoverage, check,
                *(getattr(_nuvrel, name) for name in ("VideoReader", "VideoWriter", "frames") if hasattr(_nuvrel, name))):
    _public.__module__ = __name__
del _public

_PathLike = _Union[str, bytes, "_os.PathLike[str]", "_os.PathLike[bytes]"]


class JobError(RuntimeError):
    """A job of the tool (convert, import_calibration) that failed: str() is what the tool said.

    Attributes: status (the tool's exit status: 1 the job failed), messages (everything the job
    printed on standard error), output (what it printed on standard output).
    """

    def __init__(self, message: str, status: int = 1, messages: str = "", output: str = "") -> None:
        super().__init__(message)
        self.status = status
        self.messages = messages
        self.output = output


@_dataclasses.dataclass(frozen=True)
class JobSummary:
    """What a finished job did: its input and outputs, the frames it wrote (of how many the input
    said it had: 0 when it did not say, or for photos and imports), and what it printed on standard
    error (notes, warnings, the damage report) and on standard output (an import's report)."""

    input: str
    outputs: _List[str]
    frames: int
    total: int
    messages: str
    output: str


def _argument_name(name: str) -> str:
    return "--" + name.replace("_", "-")


def _option_arguments(options: "dict[str, _Any]") -> "list[bytes]":
    """Keyword options as the tool's options: True a flag, False and None left out, a pair of ints
    WxH (size), a sequence of numbers Y,P,R (rotate), anything else its str()."""
    arguments: "list[bytes]" = []
    for name, value in options.items():
        if value is None or value is False:
            continue
        arguments.append(_os.fsencode(_argument_name(name)))
        if value is True:
            continue
        if isinstance(value, (tuple, list)):
            joiner = "x" if name in ("size", "eye_size") else ","
            value = joiner.join(str(v) for v in value)
        arguments.append(_os.fsencode(value) if isinstance(value, (bytes, _os.PathLike)) else str(value).encode())
    return arguments


def _paths(value: "_Union[_PathLike, _Sequence[_PathLike]]") -> "list[_PathLike]":
    if isinstance(value, (str, bytes, _os.PathLike)):
        return [value]
    return list(value)


def _run(command: str, arguments: "list[bytes]", progress: _Any, input_name: str,
         outputs: "list[str]") -> JobSummary:
    run = getattr(_nuvrel, "_run_command", None)
    if run is None:
        raise NotImplementedError("this nuvrel package was built without the nuvrel tool's commands "
                                  "(configure with -DNUVREL_BUILD_TOOLS=ON)")
    status, output, messages, frames, total = run(command, arguments, progress)
    said = messages.strip().splitlines()
    if status == 2:
        raise ValueError(said[0] if said else f"nuvrel {command}: a usage error")
    if status != 0:
        raise JobError("\n".join(said) or f"nuvrel {command} failed with status {status}", status, messages, output)
    return JobSummary(input_name, outputs, frames, total, messages, output)


def convert(input: _PathLike, output: "_Union[_PathLike, _Sequence[_PathLike]]", *, calibration: _PathLike,
            progress: "_Union[_Callable[[int, int], object], bool, None]" = None, strict: bool = False,
            **options: _Any) -> JobSummary:
    """Runs the tool's dewarp job, ``nuvrel dewarp --calib CALIBRATION [OPTIONS] INPUT OUTPUT``, in
    this process: a video becomes a tagged VR180 video (audio, subtitles, metadata and damage
    handling as the tool does), a photo (or several, into a directory) a VR180 photo, raw frames
    raw frames. Returns a JobSummary.

    output    the output, or for layout="separate" the pair (left, right)
    options   every option of ``nuvrel dewarp``, by its name with underscores: layout="tb",
              outside="edge", swap_eyes=True, rotate=(0, -3, 1.5), frames=100, png="first.png",
              codec="libx265", crf=20, preset="slow", bitrate="40M", no_vr_metadata=True,
              stop_on_damage=True, size=(2560, 960), stride=..., chroma_row=..., quality=90,
              vr180_photo=True, overwrite=True (-y), verbose=True ...
    progress  a callable progress(frames_done, frames_in_all) called a few times a second and at
              the end (frames_in_all 0 when the input does not say), on the job's thread; True draws
              the tool's progress line on standard error instead
    strict    refuse a calibration that draws a warning (CalibrationError), as a Dewarper does;
              without it the warnings are shown with warnings.warn

    The calibration is refused as a Dewarper refuses it (OSError, CalibrationError). A usage error
    (an unknown option, a value it cannot take) raises ValueError with the tool's words, a failed
    job JobError. Ctrl-C (SIGINT) ends the job as in the tool: the frames read are written, the
    output is finished, then KeyboardInterrupt is raised; a second Ctrl-C ends the process at once.
    """
    _nuvrel._look_at_calibration(calibration, strict)
    outputs = _paths(output)
    arguments = [b"--calib", _os.fsencode(calibration)]
    # The calibration's warnings were shown here (warnings.warn): the job says them again only
    # with its own progress line (--progress, which --quiet would refuse).
    arguments.append(b"--progress" if progress is True else b"--quiet")
    arguments += _option_arguments(options)
    arguments += [_os.fsencode(input)] + [_os.fsencode(o) for o in outputs]
    return _run("dewarp", arguments, progress if callable(progress) else None, _os.fsdecode(input),
                [_os.fsdecode(o) for o in outputs])


def import_calibration(sources: "_Union[_PathLike, _Sequence[_PathLike]]", output: _PathLike, *, source: str,
                       **options: _Any) -> JobSummary:
    """Runs ``nuvrel import --from SOURCE FILE... -o OUTPUT [OPTIONS]`` in this process: an OpenCV
    (source="opencv") or Kalibr (source="kalibr") stereo fisheye calibration converted into a
    calibration file, written only when the library's lens model fits well enough. Returns a
    JobSummary whose output is the fit's report.

    options   every option of ``nuvrel import`` by its name with underscores: image_size=(w, h),
              unit="mm", cameras="0,1", swap=True, max_error=0.5, max_column_error=1, force=True,
              overwrite=True

    A usage error raises ValueError, a refused or failed import JobError (its output holds the
    report, its messages the reasons).
    """
    files = _paths(sources)
    arguments = [b"--from", source.encode()] + [_os.fsencode(f) for f in files]
    arguments += [b"-o", _os.fsencode(output)] + _option_arguments(options)
    return _run("import", arguments, None, ", ".join(_os.fsdecode(f) for f in files), [_os.fsdecode(output)])


# A library logs nothing unless the application configures logging.
_logging.getLogger(__name__).addHandler(_logging.NullHandler())


def _signatures():
    """inspect.signature() for the exception types, which CPython cannot read from their C base."""
    import inspect

    everything = inspect.Signature([inspect.Parameter("args", inspect.Parameter.VAR_POSITIONAL)])
    CalibrationError.__signature__ = everything
    CalibrationWarning.__signature__ = everything


_signatures()
del _signatures
