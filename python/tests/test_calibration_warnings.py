"""A calibration that set-up accepts but `nuvrel check` warns about: a Dewarper shows each warning
once, when it opens, with warnings.warn and the category nuvrel.CalibrationWarning (the same text
the tool prints); strict=True refuses the file with a CalibrationError instead."""

import os
import re
import warnings

import numpy as np
import pytest

import nuvrel
from conftest import RIG, TEST_DATA, run_tool

WIDTH, HEIGHT = 256, 128
WARNED = ["warn_misspelt_key.txt", "warn_principal_outside.txt", "warn_glued_key.txt", "warn_key_twice.txt"]


def printed_warnings(path):
    """The warnings `nuvrel check` prints, as str() of a CalibrationWarning gives them."""
    printed = run_tool("check", path).stdout
    return [m.group(1).rstrip("\n") for m in re.finditer(r"^warning: (.*\n(?:  .*\n)?)", printed, re.MULTILINE)]


@pytest.mark.parametrize("name", WARNED)
def test_each_warning_is_shown_once_when_the_dewarper_opens(name):
    path = os.path.join(TEST_DATA, name)
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("always")
        dewarper = nuvrel.Dewarper(path, WIDTH, HEIGHT)
        opened = list(shown)
        with dewarper:
            dewarper.dewarp(np.zeros((HEIGHT * 3 // 2, WIDTH), np.uint8))
    assert opened and all(w.category is nuvrel.CalibrationWarning for w in opened)
    assert [str(w.message) for w in opened] == printed_warnings(path)
    # Shown where the Dewarper was made, not inside the package.
    assert {w.filename for w in opened} == {__file__}
    assert len(shown) == len(opened)
    for w in opened:
        assert w.message.line >= 0 and w.message.text in str(w.message)


@pytest.mark.parametrize("name", WARNED)
def test_strict_refuses_a_file_that_draws_a_warning(name):
    path = os.path.join(TEST_DATA, name)
    with pytest.raises(nuvrel.CalibrationError, match="under strict=True") as caught:
        nuvrel.Dewarper(path, WIDTH, HEIGHT, strict=True)
    error = caught.value
    first = nuvrel.check(path).warnings[0]
    assert (error.path, error.line, error.line_text, error.reason) == (path, first.line, first.line_text, first.text)
    for text in printed_warnings(path):
        assert f"warning: {text}" in str(error)
    # Nothing stayed set up.
    nuvrel.Dewarper(RIG, WIDTH, HEIGHT).close()


def test_an_accepted_file_without_warnings_shows_none():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        nuvrel.Dewarper(RIG, WIDTH, HEIGHT, strict=True).close()
        nuvrel.Dewarper(RIG, WIDTH, HEIGHT).close()


def test_warnings_as_errors_refuse_as_strict_does():
    path = os.path.join(TEST_DATA, WARNED[0])
    with warnings.catch_warnings():
        warnings.simplefilter("error", nuvrel.CalibrationWarning)
        with pytest.raises(nuvrel.CalibrationWarning):
            nuvrel.Dewarper(path, WIDTH, HEIGHT)
    nuvrel.Dewarper(RIG, WIDTH, HEIGHT).close()
