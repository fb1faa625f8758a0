"""Dewarper.maps(): each eye's geometry as float32 maps in OpenCV's remap convention. Through
cv2.remap they give the eye's luma within one grey level of dewarp() on a smooth picture (OpenCV
keeps 5 fractional bits of a position, the library 10: on sharp edges the two differ more), with
swap_eyes and rotate as well; the chroma pair of each 2x2 block is the one at its first position."""

import numpy as np
import pytest

import nuvrel
from conftest import RIG

cv2 = pytest.importorskip("cv2")

WIDTH, HEIGHT = 512, 256


def smooth_frame():
    """A side-by-side NV21 frame of slow gradients and waves, different in each half."""
    rows, columns = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    luma = 128 + 60 * np.sin(columns / 23.0) * np.cos(rows / 31.0) + 40 * np.sin((columns + 2 * rows) / 57.0)
    chroma_rows, chroma_columns = np.mgrid[0:HEIGHT // 2, 0:WIDTH].astype(np.float64)
    chroma = 128 + 50 * np.sin(chroma_columns / 41.0 + chroma_rows / 13.0)
    return np.vstack([luma, chroma]).round().clip(0, 255).astype(np.uint8)


@pytest.mark.parametrize("options", [{}, {"swap_eyes": True}, {"rotate": (10, -5, 3)}],
                         ids=["plain", "swap-eyes", "rotate"])
def test_maps_through_cv2_remap_agree_with_the_dewarp(options):
    frame = smooth_frame()
    half = WIDTH // 2
    halves = {"left": (frame[:HEIGHT, :half], frame[HEIGHT:, :half]),
              "right": (frame[:HEIGHT, half:], frame[HEIGHT:, half:])}
    with nuvrel.Dewarper(RIG, WIDTH, HEIGHT, layout="separate", **options) as dewarper:
        eyes = dewarper.dewarp(frame)
        maps = dewarper.maps()
    for eye, (map_x, map_y), out in zip(["left", "right"], maps, eyes):
        assert map_x.dtype == np.float32 and map_x.shape == map_y.shape == (HEIGHT, half)
        # The eye's own half: the other one when the halves hold the other eye's image.
        own = {"left": "right", "right": "left"}[eye] if options.get("swap_eyes") else eye
        luma, chroma = halves[own]
        remapped = cv2.remap(luma, map_x, map_y, cv2.INTER_LINEAR)
        difference = np.abs(remapped.astype(int) - out[:HEIGHT].astype(int))
        assert difference.max() <= 1, f"{eye}: {difference.max()} grey levels apart"
        # Chroma: each 2x2 block takes the V/U pair at its first sample's integer position.
        block_x = np.floor(map_x[0::2, 0::2]).astype(int) & ~1
        block_y = np.floor(map_y[0::2, 0::2]).astype(int) >> 1
        np.testing.assert_array_equal(out[HEIGHT:, 0::2], chroma[block_y, block_x])
        np.testing.assert_array_equal(out[HEIGHT:, 1::2], chroma[block_y, block_x + 1])


def test_maps_of_a_closed_dewarper_are_refused():
    dewarper = nuvrel.Dewarper(RIG, 256, 128)
    dewarper.close()
    with pytest.raises(ValueError, match="the Dewarper is closed"):
        dewarper.maps()


def angle_degrees(a, b):
    """The angles between unit vectors a and b (arrays (..., 3)), in degrees."""
    return np.degrees(np.arccos(np.clip(np.sum(a * b, axis=-1), -1.0, 1.0)))


@pytest.mark.parametrize("options", [{}, {"rotate": (10, 5, -3), "eye_size": (200, 150)}, {"swap_eyes": True}],
                         ids=["plain", "turned-and-resized", "swap-eyes"])
def test_geometry_agrees_with_the_maps(options):
    with nuvrel.Dewarper(RIG, WIDTH, HEIGHT, **options) as dewarper:
        width, height = dewarper.eye_size
        rows, columns = np.mgrid[0:height, 0:width]
        for eye, (map_x, map_y) in zip(["left", "right"], dewarper.maps()):
            directions = dewarper.direction(columns, rows, eye)
            assert directions.shape == (height, width, 3)
            np.testing.assert_allclose(np.linalg.norm(directions, axis=-1), 1.0, atol=1e-12)
            # Output pixel -> direction -> output pixel, away from the poles (where every column
            # is the same direction).
            back_x, back_y = dewarper.pixel(directions[1:-1] * 3.0, eye)
            np.testing.assert_allclose(back_x, columns[1:-1], atol=1e-6)
            np.testing.assert_allclose(back_y, rows[1:-1], atol=1e-6)
            # Fisheye pixel -> direction, at the positions the tables hold where they are not clamped.
            inside = (map_x > 0) & (map_x < WIDTH // 2 - 2) & (map_y > 0) & (map_y < HEIGHT - 2)
            found = dewarper.fisheye_direction(map_x[inside], map_y[inside], eye)
            assert angle_degrees(found, directions[inside]).max() < 0.02
    # The view's centre looks forward, its left and right edges sideways, its top up.
    with nuvrel.Dewarper(RIG, WIDTH, HEIGHT) as dewarper:
        middle = (WIDTH // 2 - 1) / 2
        np.testing.assert_allclose(dewarper.direction(middle, (HEIGHT - 1) / 2), [0, 0, 1], atol=1e-6)
        np.testing.assert_allclose(dewarper.direction(0, (HEIGHT - 1) / 2), [-1, 0, 0], atol=1e-6)
        np.testing.assert_allclose(dewarper.direction(middle, 0), [0, -1, 0], atol=1e-6)
        # Behind the view: beyond the edges, not NaN; a zero vector has no pixel.
        x, _ = dewarper.pixel([[-1, 0, -0.01], [1, 0, -0.01], [0, 0, 0]])
        assert x[0] < 0 and x[1] > WIDTH // 2 - 1 and np.isnan(x[2])
        with pytest.raises(ValueError, match="eye must be 'left' or 'right'"):
            dewarper.direction(0, 0, "middle")
