"""Stereo fisheye frames to 180 x 180 degree latitude/longitude (VR180) views, with numpy arrays.

Dewarper sets up libnuvrel for one calibration and frame size and dewarps frames; check reads a
calibration file as set-up does and says what it thinks of it. The library's set-up lines go to
the ``nuvrel`` logger of Python's logging.

The compiled part is nuvrel._nuvrel; everything public is here, under this package's name.
"""

import logging as _logging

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
    "check",
    "__version__",
]

# Shown under the package's name, as a user imports them.
for _public in (CalibrationError, CalibrationWarning, CheckReport, Dewarper, EyeCoverage, check):
    _public.__module__ = __name__
del _public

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
