"""nuvrel.Dewarper: frames equal the tool's, in every layout and format, read where they lie and
written into out= without allocating; one open at a time; the GIL released during a frame; bad
arguments refused with their reason."""

import inspect
import os
import sys
import threading
import time
import tracemalloc

import numpy as np
import pytest

import nuvrel
from conftest import RIG, TEST_DATA, as_format, planes_of, random_frame, run_tool

WIDTH, HEIGHT = 256, 128
LAYOUTS = ["sbs", "tb", "separate"]
FORMATS = ["nv21", "nv12", "i420"]


@pytest.fixture(scope="module")
def frame():
    return random_frame(WIDTH, HEIGHT, seed=23)


@pytest.fixture(scope="module")
def tool_outputs(frame, tmp_path_factory):
    """The tool's NV21 output of `frame` per layout: one array, or (left, right) for separate."""
    work = tmp_path_factory.mktemp("tool")
    source = work / "in.nv21"
    source.write_bytes(frame.tobytes())
    outputs = {}
    for layout in LAYOUTS:
        names = [work / f"{layout}-left.nv21", work / f"{layout}-right.nv21"] if layout == "separate" else \
            [work / f"{layout}.nv21"]
        # The module's frames are the library's own bytes: the tool's with --chroma exact.
        run = run_tool("dewarp", "--calib", RIG, "--size", f"{WIDTH}x{HEIGHT}", "--layout", layout, "--quiet",
                       "--chroma", "exact", str(source), *map(str, names))
        assert run.returncode == 0, run.stderr
        arrays = [np.fromfile(name, np.uint8) for name in names]
        if layout == "separate":
            outputs[layout] = tuple(a.reshape(HEIGHT * 3 // 2, WIDTH // 2) for a in arrays)
        elif layout == "tb":
            outputs[layout] = arrays[0].reshape(HEIGHT * 3, WIDTH // 2)
        else:
            outputs[layout] = arrays[0].reshape(HEIGHT * 3 // 2, WIDTH)
    return outputs


def expected(tool_outputs, layout, pixel_format):
    nv21 = tool_outputs[layout]
    if layout == "separate":
        return tuple(as_format(eye, pixel_format) for eye in nv21)
    return as_format(nv21, pixel_format)


def assert_frames_equal(actual, wanted):
    if isinstance(wanted, tuple):
        assert isinstance(actual, tuple) and len(actual) == len(wanted)
        for a, w in zip(actual, wanted):
            np.testing.assert_array_equal(a, w)
    else:
        np.testing.assert_array_equal(actual, wanted)


@pytest.mark.parametrize("planes", [False, True], ids=["packed", "planes"])
@pytest.mark.parametrize("pixel_format", FORMATS)
@pytest.mark.parametrize("layout", LAYOUTS)
def test_frame_equals_the_tools_output(dewarper_factory, frame, tool_outputs, layout, pixel_format, planes):
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT, layout=layout, pixel_format=pixel_format)
    source = as_format(frame, pixel_format)
    out = dewarper.dewarp(planes_of(source, pixel_format) if planes else source)
    wanted = expected(tool_outputs, layout, pixel_format)
    assert_frames_equal(out, wanted)
    shape = dewarper.output_shape
    assert (tuple(a.shape for a in out) if layout == "separate" else out.shape) == shape


def strided_copy(frame, row_pad, column_step=1, flip=False):
    """The frame's samples in a larger buffer: rows row_pad samples apart beyond their width,
    samples column_step apart within a row, the rows stored bottom-up when flip."""
    rows, width = frame.shape
    big = np.zeros((rows, (width + row_pad) * column_step), np.uint8)
    view = big[:, :width * column_step:column_step]
    if flip:
        big[::-1, :width * column_step:column_step] = frame
        view = big[::-1, :width * column_step:column_step]
    else:
        view[...] = frame
    return big, view


@pytest.mark.parametrize("pixel_format", FORMATS)
@pytest.mark.parametrize("row_pad, column_step, flip", [(64, 1, False), (0, 1, True), (32, 1, True), (0, 2, False)],
                         ids=["crop", "flipped", "flipped-crop", "every-other-byte"])
def test_frames_that_lie_apart_give_the_same_output(dewarper_factory, frame, tool_outputs, pixel_format, row_pad,
                                                    column_step, flip):
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT, pixel_format=pixel_format)
    source = as_format(frame, pixel_format)
    planes = []
    buffers = []
    for plane in planes_of(source, pixel_format):
        big, view = strided_copy(plane, row_pad, column_step, flip)
        buffers.append(big)
        planes.append(view)
    assert not planes[0].flags.c_contiguous
    assert_frames_equal(dewarper.dewarp(tuple(planes)), expected(tool_outputs, "sbs", pixel_format))
    if pixel_format != "i420":
        # One array with the chroma rows after the luma rows, at the same stride.
        big, view = strided_copy(source, row_pad, column_step, flip)
        assert_frames_equal(dewarper.dewarp(view), expected(tool_outputs, "sbs", pixel_format))


@pytest.mark.parametrize("kind", ["bytes", "bytearray", "memoryview"])
def test_frames_from_the_buffer_protocol(dewarper_factory, frame, tool_outputs, kind):
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT, layout="tb")
    given = {"bytes": bytes, "bytearray": bytearray, "memoryview": lambda a: memoryview(a.tobytes())}[kind](frame)
    np.testing.assert_array_equal(dewarper.dewarp(given), tool_outputs["tb"])
    out = bytearray(WIDTH * HEIGHT * 3 // 2)
    assert dewarper.dewarp(given, out=out) is out
    assert bytes(out) == tool_outputs["tb"].tobytes()
    with pytest.raises(ValueError, match="out is read-only"):
        dewarper.dewarp(given, out=bytes(len(out)))


def test_a_broadcast_frame_is_read_from_a_copy(dewarper_factory):
    row = random_frame(WIDTH, 2, seed=9)[0]
    broadcast = np.broadcast_to(row, (HEIGHT * 3 // 2, WIDTH))
    assert broadcast.strides[0] == 0
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT, layout="tb")
    np.testing.assert_array_equal(dewarper.dewarp(broadcast), dewarper.dewarp(broadcast.copy()))
    planes = (broadcast[:HEIGHT], broadcast[HEIGHT:])
    np.testing.assert_array_equal(dewarper.dewarp(planes), dewarper.dewarp(broadcast.copy()))


def peak_allocation(call, repeats=4):
    """The most memory the Python allocators (numpy's arrays included) held at once during the
    calls, beyond what they held before."""
    call()
    tracemalloc.start()
    try:
        before, _ = tracemalloc.get_traced_memory()
        tracemalloc.reset_peak()
        for _ in range(repeats):
            call()
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    return peak - before


def test_out_is_written_in_place_without_allocating(dewarper_factory, frame, tool_outputs):
    frame_bytes = WIDTH * HEIGHT * 3 // 2
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT)
    out = np.empty(dewarper.output_shape, np.uint8)
    assert dewarper.dewarp(frame, out=out) is out
    np.testing.assert_array_equal(out, tool_outputs["sbs"])
    # A crop of a larger input is read where it lies, into out: nothing of a frame's size is taken.
    _, crop = strided_copy(frame, 48)
    assert peak_allocation(lambda: dewarper.dewarp(crop, out=out)) < frame_bytes // 8
    # Without out= each call returns a new frame; samples apart within a row are copied first.
    assert peak_allocation(lambda: dewarper.dewarp(frame)) >= frame_bytes
    _, spread = strided_copy(frame, 0, column_step=2)
    assert peak_allocation(lambda: dewarper.dewarp(spread, out=out)) >= frame_bytes


def test_out_for_separate_and_planes(dewarper_factory, frame, tool_outputs):
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT, layout="separate", pixel_format="i420")
    eyes = tuple(np.empty(shape, np.uint8) for shape in dewarper.output_shape)
    left_planes = planes_of(eyes[0], "i420")
    result = dewarper.dewarp(as_format(frame, "i420"), out=(left_planes, eyes[1]))
    assert result[0] is left_planes and result[1] is eyes[1]
    assert_frames_equal(eyes, expected(tool_outputs, "separate", "i420"))


def test_exchanged_halves_with_swap_eyes_give_the_frame_as_it_was(dewarper_factory, frame):
    with nuvrel.Dewarper(RIG, WIDTH, HEIGHT) as plain:
        wanted = plain.dewarp(frame)
    half = WIDTH // 2
    exchanged = np.concatenate([frame[:, half:], frame[:, :half]], axis=1)
    swapped = dewarper_factory(RIG, WIDTH, HEIGHT, swap_eyes=True)
    assert swapped.swap_eyes
    np.testing.assert_array_equal(swapped.dewarp(exchanged), wanted)


def test_options_reach_the_frame(dewarper_factory, frame):
    with nuvrel.Dewarper(RIG, WIDTH, HEIGHT) as plain:
        wanted = plain.dewarp(frame)
    with nuvrel.Dewarper(RIG, WIDTH, HEIGHT, rotate=(20, 0, 0)) as turned:
        assert turned.rotate == (20.0, 0.0, 0.0)
        assert not np.array_equal(turned.dewarp(frame), wanted)
    # A lens that sees little: black where its views look past the image.
    narrow = os.path.join(TEST_DATA, "warn_focal_long.txt")
    with pytest.warns(nuvrel.CalibrationWarning, match="is long for a fisheye image"):
        black = dewarper_factory(narrow, WIDTH, HEIGHT, outside="black")
    corner = black.dewarp(frame)
    assert black.outside == "black"
    assert corner[0, 0] == 16 and corner[HEIGHT, 0] == 128


def test_many_dewarpers_at_once(frame):
    first = nuvrel.Dewarper(RIG, WIDTH, HEIGHT)
    other = nuvrel.Dewarper(RIG, WIDTH, HEIGHT, layout="tb")
    assert not first.closed
    side_by_side = first.dewarp(frame)
    top_bottom = other.dewarp(frame)
    assert np.array_equal(top_bottom[:HEIGHT], side_by_side[:HEIGHT, : WIDTH // 2])
    other.close()
    first.dewarp(frame)
    first.close()
    first.close()
    assert first.closed
    with nuvrel.Dewarper(RIG, WIDTH, HEIGHT, layout="tb") as second:
        assert second.dewarp(frame).shape == (HEIGHT * 3, WIDTH // 2)
    assert second.closed
    with pytest.raises(ValueError, match="the Dewarper is closed"):
        second.dewarp(frame)
    nuvrel.Dewarper(RIG, WIDTH, HEIGHT).close()


def test_other_threads_run_during_a_frame():
    """With no timed switching between threads, a waiting thread can only run when the one holding
    the GIL lets it go: it sees the frames running only if the frame call releases the GIL."""
    width, height = 2560, 960
    frame = random_frame(width, height, seed=5)
    with nuvrel.Dewarper(RIG, width, height) as dewarper:
        out = np.empty(dewarper.output_shape, np.uint8)
        state = {"in frames": False}
        seen = []
        go = threading.Event()

        def reader():
            go.wait()
            seen.append(state["in frames"])

        interval = sys.getswitchinterval()
        sys.setswitchinterval(1000.0)
        thread = threading.Thread(target=reader)
        try:
            thread.start()
            go.set()
            state["in frames"] = True
            for _ in range(20):
                dewarper.dewarp(frame, out=out)
            state["in frames"] = False
            thread.join()
        finally:
            sys.setswitchinterval(interval)
        assert seen == [True]


def test_close_from_another_thread_waits_for_the_frame():
    width, height = 1280, 640
    frame = random_frame(width, height, seed=6)
    dewarper = nuvrel.Dewarper(RIG, width, height)
    out = np.empty(dewarper.output_shape, np.uint8)
    results = []

    def dewarp_until_closed():
        try:
            while True:
                dewarper.dewarp(frame, out=out)
                results.append(True)
        except ValueError as error:
            results.append(str(error))

    threads = [threading.Thread(target=dewarp_until_closed) for _ in range(2)]
    for thread in threads:
        thread.start()
    while len(results) < 4:
        time.sleep(0.001)
    dewarper.close()
    for thread in threads:
        thread.join()
    assert sum(1 for r in results if isinstance(r, str) and "closed" in r) == 2


def rig_frame():
    return random_frame(WIDTH, HEIGHT, seed=1)


BAD_FRAMES = [
    # (frame, exception, message)
    (lambda: rig_frame().astype(np.float32), TypeError, "frame has dtype float32, not uint8"),
    (lambda: rig_frame().astype(np.int8), TypeError, "frame has dtype int8, not uint8"),
    (lambda: "frame", TypeError, "frame must be a numpy array of uint8, a buffer .* or a tuple of planes, not str"),
    (lambda: bytes(WIDTH * HEIGHT), ValueError,
     r"frame holds 32768 bytes, not the 49152 \(192 rows of 256\) of a 256x128 NV21 frame"),
    (lambda: memoryview(bytes(WIDTH * HEIGHT * 3))[::2], BufferError, "not C-contiguous"),
    (lambda: np.zeros((HEIGHT, WIDTH, 3), np.uint8), ValueError,
     r"frame has shape \(128, 256, 3\).*an \(H, W, 3\) array holds BGR or RGB pixels: "
     r"cv2.cvtColor\(frame, cv2.COLOR_BGR2YUV_I420\)"),
    (lambda: rig_frame()[:HEIGHT], ValueError,
     r"frame has shape \(128, 256\), not \(192, 256\) of a 256x128 NV21 frame"),
    (lambda: rig_frame().reshape(-1), ValueError, r"frame has shape \(49152,\)"),
    (lambda: rig_frame()[:, :, None], ValueError, r"frame has shape \(192, 256, 1\)"),
    (lambda: (rig_frame()[:HEIGHT],), ValueError, r"frame holds 1 planes; a NV21 frame has 2 \(luma, chroma\)"),
    (lambda: (rig_frame()[:HEIGHT], rig_frame()[:HEIGHT]), ValueError,
     r"frame's chroma plane has shape \(128, 256\), not \(64, 256\)"),
    (lambda: (rig_frame()[:HEIGHT], None), TypeError, "frame's chroma plane must be a numpy array of uint8"),
]


@pytest.mark.parametrize("make_frame, exception, message", BAD_FRAMES)
def test_bad_frames_are_refused_with_their_reason(dewarper_factory, make_frame, exception, message):
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT)
    with pytest.raises(exception, match=message):
        dewarper.dewarp(make_frame())
    # The Dewarper is still usable.
    assert dewarper.dewarp(rig_frame()).shape == dewarper.output_shape


def read_only(shape):
    array = np.zeros(shape, np.uint8)
    array.flags.writeable = False
    return array


BAD_OUTS = [
    # (layout, pixel_format, out, exception, message)
    ("sbs", "nv21", lambda: np.zeros((HEIGHT * 3 // 2, WIDTH // 2), np.uint8), ValueError,
     r"out has shape \(192, 128\), not \(192, 256\) of a 256x128 NV21 frame"),
    ("sbs", "nv21", lambda: read_only((HEIGHT * 3 // 2, WIDTH)), ValueError, "out is read-only"),
    ("sbs", "nv21", lambda: np.zeros((HEIGHT * 3 // 2, WIDTH * 2), np.uint8)[:, ::2], ValueError,
     "out steps 2 bytes from one sample of a row to the next"),
    ("sbs", "nv21", lambda: np.zeros((HEIGHT * 3 // 2, WIDTH), np.uint16), TypeError, "out has dtype uint16"),
    ("sbs", "i420", lambda: np.zeros((HEIGHT * 3 // 2, WIDTH + 8), np.uint8)[:, :WIDTH], ValueError,
     "a packed I420 frame must be C-contiguous"),
    ("sbs", "nv21", lambda: np.lib.stride_tricks.as_strided(np.zeros(WIDTH * 2, np.uint8), (HEIGHT * 3 // 2, WIDTH),
                                                            (1, 1)), ValueError,
     "out: the luma plane's stride of 1 bytes is shorter than its rows of 256 bytes"),
    ("tb", "nv21", lambda: np.zeros((HEIGHT * 3 // 2, WIDTH), np.uint8), ValueError,
     r"out has shape \(192, 256\), not \(384, 128\) of a 128x256 NV21 frame"),
    ("separate", "nv21", lambda: np.zeros((HEIGHT * 3 // 2, WIDTH // 2), np.uint8), TypeError,
     "out must be a pair of outputs"),
    ("separate", "nv12", lambda: (np.zeros((HEIGHT * 3 // 2, WIDTH // 2), np.uint8), read_only((HEIGHT * 3 // 2,
                                                                                               WIDTH // 2))),
     ValueError, r"out\[1\] is read-only"),
]


@pytest.mark.parametrize("layout, pixel_format, make_out, exception, message", BAD_OUTS)
def test_bad_outs_are_refused_with_their_reason(dewarper_factory, layout, pixel_format, make_out, exception, message):
    dewarper = dewarper_factory(RIG, WIDTH, HEIGHT, layout=layout, pixel_format=pixel_format)
    with pytest.raises(exception, match=message):
        dewarper.dewarp(as_format(rig_frame(), pixel_format), out=make_out())


BAD_SET_UPS = [
    # (arguments, keywords, exception, message)
    ((RIG, 2562, 960), {}, ValueError, "2562x960 has eyes 1281 pixels wide: the frame width must be a multiple of 4"),
    ((RIG, 256, 127), {}, ValueError, "256x127 has an odd height"),
    ((RIG, 0, 0), {}, ValueError, "0x0 is too small"),
    ((RIG, 256.0, 128), {}, TypeError, "width must be an int, not float"),
    ((RIG, 256, True), {}, TypeError, "height must be an int, not bool"),
    ((RIG, 2 ** 31, 960), {}, OverflowError, "width 2147483648 is too large for the library's 32-bit sizes"),
    ((RIG, 256, -2 ** 40), {}, OverflowError, "height -1099511627776 is too large"),
    ((RIG, 256, 128), {"layout": "side"}, ValueError, "layout must be 'sbs', 'tb' or 'separate', not 'side'"),
    ((RIG, 256, 128), {"outside": "grey"}, ValueError, "outside must be 'edge' or 'black', not 'grey'"),
    ((RIG, 256, 128), {"pixel_format": "rgb"}, ValueError, "pixel_format must be 'nv21', 'nv12' or 'i420', not 'rgb'"),
    ((RIG, 256, 128), {"rotate": (1, 2)}, TypeError, "rotate must be a sequence of three numbers"),
    ((RIG, 256, 128), {"rotate": "0,0,0"}, TypeError, "rotate must be a sequence of three numbers"),
    ((RIG, 256, 128), {"rotate": (0, float("nan"), 0)}, ValueError, "rotation: "),
    ((RIG, 256, 128), {"rotate": (400, 0, 0)}, ValueError, "rotation: "),
    ((RIG, 256, 128, "tb"), {}, TypeError, "incompatible constructor arguments"),
    ((42, 256, 128), {}, TypeError, "expected str, bytes or os.PathLike object"),
    (("/nonexistent/rig.txt", 256, 128), {}, FileNotFoundError, "No such file or directory: '/nonexistent/rig.txt'"),
    ((TEST_DATA, 256, 128), {}, IsADirectoryError, "is a directory, not a calibration file"),
    # The C side would read the name only up to the null byte: another file than the one named.
    ((RIG + "\0.bak", 256, 128), {}, ValueError, "calibration: embedded null byte"),
]


@pytest.mark.parametrize("arguments, keywords, exception, message", BAD_SET_UPS)
def test_bad_set_ups_are_refused_with_their_reason(arguments, keywords, exception, message):
    with pytest.raises(exception, match=message):
        nuvrel.Dewarper(*arguments, **keywords)
    # Nothing stayed set up.
    nuvrel.Dewarper(RIG, WIDTH, HEIGHT).close()


@pytest.mark.parametrize("name, line", [("bad_right_size.txt", 0), ("bad_value.txt", 2)])
def test_a_rejected_calibration_raises_what_the_tool_prints(tmp_path, name, line):
    path = os.path.join(TEST_DATA, name)
    if name == "bad_value.txt":
        path = str(tmp_path / name)
        with open(path, "w", encoding="utf-8") as rig:
            rig.write("[Left]\nsize_x: wide\n")
    with pytest.raises(nuvrel.CalibrationError) as caught:
        nuvrel.Dewarper(path, WIDTH, HEIGHT)
    error = caught.value
    assert isinstance(error, ValueError)
    printed = run_tool("check", path).stdout
    assert printed == f"rejected: {error}\n"
    assert (error.path, error.line) == (path, line)
    assert error.reason in printed and error.line_text in printed
    if line:
        assert error.line_text == "size_x: wide" and error.reason == 'size_x: value "wide" is not an integer'


def public_callables():
    """Every callable the package offers: its functions, classes and their methods."""
    for name in nuvrel.__all__:
        value = getattr(nuvrel, name)
        if callable(value):
            yield name, value
            if isinstance(value, type):
                for attribute, member in vars(value).items():
                    if callable(member) and (not attribute.startswith("_") or attribute in ("__init__", "__enter__",
                                                                                            "__exit__")):
                        yield f"{name}.{attribute}", getattr(value, attribute)


@pytest.mark.parametrize("name, value", list(public_callables()), ids=[n for n, _ in public_callables()])
def test_every_callable_has_its_signature(name, value):
    if name in ("CheckReport", "EyeCoverage", "VideoReader", "VideoWriter"):
        pytest.skip("made by check(), frames() and writer(), not by hand")
    inspect.signature(value)


def test_signatures_show_the_parameters():
    assert str(inspect.signature(nuvrel.Dewarper)) == (
        "(calibration, width, height, *, layout='sbs', outside='edge', swap_eyes=False, rotate=(0, 0, 0), "
        "pixel_format='nv21', eye_size=None, strict=False)")
    with nuvrel.Dewarper(RIG, WIDTH, HEIGHT) as dewarper:
        assert str(inspect.signature(dewarper.dewarp)) == "(frame, out=None)"
    assert str(inspect.signature(nuvrel.check)) == \
        "(path, size=None, *, swap_eyes=False, rotate=(0, 0, 0), eye_size=None)"
    stub = os.path.join(os.path.dirname(nuvrel.__file__), "__init__.pyi")
    with open(stub, encoding="utf-8") as source:
        compile(source.read(), stub, "exec")


def test_the_repr_shows_every_option_and_escapes_the_path(tmp_path):
    path = tmp_path / "it's \"odd\".txt"
    path.write_bytes(open(RIG, "rb").read())
    with nuvrel.Dewarper(path, WIDTH, HEIGHT, layout="tb", outside="black", swap_eyes=True, rotate=(1.5, -2, 0),
                         pixel_format="i420") as dewarper:
        pass
    assert repr(dewarper) == (f"nuvrel.Dewarper({str(path)!r}, 256, 128, layout='tb', outside='black', swap_eyes=True, "
                    "rotate=(1.5, -2.0, 0.0), pixel_format='i420', eye_size=(128, 128), strict=False) (closed)")


def tool_output(rig, frame, width, height, *flags):
    """The tool's raw output of one frame (layout sbs unless flags say otherwise), as bytes."""
    import tempfile

    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "in.nv21")
        target = os.path.join(work, "out.nv21")
        with open(source, "wb") as raw:
            raw.write(frame.tobytes())
        # The module's frames are the library's own bytes: the tool's with --chroma exact.
        run = run_tool("dewarp", "--calib", rig, "--size", f"{width}x{height}", "--quiet", "--chroma", "exact", *flags,
                       source, target)
        assert run.returncode == 0, run.stderr
        with open(target, "rb") as raw:
            return raw.read()


@pytest.mark.parametrize("eye_size, layout", [((96, 96), "sbs"), ((200, 100), "tb"), ((64, 160), "separate")])
def test_eye_size_gives_the_tools_eye_size_output(eye_size, layout):
    frame = random_frame(WIDTH, HEIGHT, seed=31)
    with nuvrel.Dewarper(RIG, WIDTH, HEIGHT, layout=layout, eye_size=eye_size) as dewarper:
        assert dewarper.eye_size == eye_size
        out = dewarper.dewarp(frame)
        maps = dewarper.maps()
    shape = (eye_size[1] * 3 // 2, eye_size[0])
    assert all(m.shape == (eye_size[1], eye_size[0]) for pair in maps for m in pair)
    if layout == "separate":
        assert tuple(o.shape for o in out) == (shape, shape)
        wanted = tool_output(RIG, frame, WIDTH, HEIGHT, "--eye-size", f"{eye_size[0]}x{eye_size[1]}", "--layout",
                             "sbs")
        # The side-by-side output's halves are the two eyes.
        joined = np.frombuffer(wanted, np.uint8).reshape(shape[0], 2 * eye_size[0])
        np.testing.assert_array_equal(out[0], joined[:, :eye_size[0]])
        np.testing.assert_array_equal(out[1], joined[:, eye_size[0]:])
    else:
        assert out.tobytes() == tool_output(RIG, frame, WIDTH, HEIGHT, "--eye-size",
                                            f"{eye_size[0]}x{eye_size[1]}", "--layout", layout)


def test_two_dewarpers_of_other_rigs_and_sizes_on_two_threads_at_once():
    """Each thread's output equals the tool's for its own rig, size and options, frame after frame,
    while the other thread's frames run at the same time."""
    jobs = [(RIG, 512, 256, {"eye_size": (160, 160), "rotate": (10, 0, 0)},
             ["--eye-size", "160x160", "--rotate", "10,0,0"]),
            (os.path.join(TEST_DATA, "example.txt"), 256, 128, {"layout": "tb", "swap_eyes": True},
             ["--layout", "tb", "--swap-eyes"])]
    results = {}
    start = threading.Barrier(len(jobs))

    def run(index, rig, width, height, options):
        frames = [random_frame(width, height, seed=100 * index + k) for k in range(4)]
        with nuvrel.Dewarper(rig, width, height, **options) as dewarper:
            start.wait()
            results[index] = [(frame, dewarper.dewarp(frame).tobytes()) for frame in frames for _ in range(3)]

    threads = [threading.Thread(target=run, args=(i, rig, w, h, o)) for i, (rig, w, h, o, _) in enumerate(jobs)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for index, (rig, width, height, _, flags) in enumerate(jobs):
        assert len(results[index]) == 12
        for frame, out in results[index]:
            assert out == tool_output(rig, frame, width, height, *flags)
