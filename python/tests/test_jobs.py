"""nuvrel.convert and nuvrel.import_calibration: the tool's own dewarp and import jobs run in this
process. A video's output equals the tool's with the same options (frames, streams, metadata);
progress reaches a callable; Ctrl-C finishes the output as in the tool, then raises
KeyboardInterrupt; usage errors are ValueError, failed jobs JobError; the calibration is refused
and warned about as a Dewarper does."""

import os
import shutil
import signal
import subprocess
import sys
import textwrap

import pytest

import nuvrel
from conftest import RIG, TEST_DATA, TOOL, run_tool, tool_environment

pytestmark = pytest.mark.skipif(shutil.which("ffmpeg") is None or TOOL is None or
                                not getattr(nuvrel._nuvrel, "_video_built_in", False),
                                reason="needs ffmpeg, the nuvrel tool and its video support")


def make_video(path, frames=6, rate=30):
    """A small stereo clip with audio: 512x192 at `rate` fps (eyes of the sample rig's aspect)."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size=512x192:rate={rate}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:duration={frames / rate + 1}", "-frames:v", str(frames),
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", str(path)],
                   check=True, env=tool_environment())


def probe(path):
    """Streams and side data as ffprobe shows them, and every decoded frame's checksum."""
    streams = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_type,codec_name,width,height,avg_frame_rate:stream_side_data",
                              "-of", "compact", str(path)], capture_output=True, text=True, check=True,
                             env=tool_environment()).stdout
    frames = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-map", "0:v", "-f", "framemd5", "-"],
                            capture_output=True, text=True, check=True, env=tool_environment()).stdout
    return streams, [line for line in frames.splitlines() if not line.startswith("#")]


@pytest.mark.parametrize("options, flags", [
    ({}, []),
    ({"layout": "tb", "rotate": (5, -3, 0), "swap_eyes": True, "crf": 30, "preset": "ultrafast"},
     ["--layout", "tb", "--rotate", "5,-3,0", "--swap-eyes", "--crf", "30", "--preset", "ultrafast"]),
    ({"outside": "edge", "no_vr_metadata": True, "frames": 4}, ["--outside", "edge", "--no-vr-metadata",
                                                                 "--frames", "4"]),
], ids=["defaults", "tb-turned-swapped", "edge-untagged-four-frames"])
def test_a_video_equals_the_tools(tmp_path, options, flags):
    source = tmp_path / "in.mp4"
    make_video(source)
    by_tool = tmp_path / "tool.mp4"
    ran = run_tool("dewarp", "--calib", RIG, "--quiet", *flags, str(source), str(by_tool))
    assert ran.returncode == 0, ran.stderr
    done = []
    summary = nuvrel.convert(source, tmp_path / "python.mp4", calibration=RIG,
                             progress=lambda frames, total: done.append((frames, total)), **options)
    wanted = options.get("frames", 6)
    assert (summary.frames, summary.outputs) == (wanted, [str(tmp_path / "python.mp4")])
    assert done[-1] == (wanted, wanted)
    assert probe(tmp_path / "python.mp4") == probe(by_tool)


def test_photos_equal_the_tools(tmp_path):
    photo = tmp_path / "in.png"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=512x192", "-frames:v", "1",
                    str(photo)], check=True, env=tool_environment())
    assert run_tool("dewarp", "--calib", RIG, str(photo), str(tmp_path / "tool.png")).returncode == 0
    nuvrel.convert(photo, tmp_path / "python.png", calibration=RIG)
    assert (tmp_path / "python.png").read_bytes() == (tmp_path / "tool.png").read_bytes()


def test_ctrl_c_finishes_the_output_then_raises_keyboard_interrupt(tmp_path):
    source = tmp_path / "in.mp4"
    make_video(source, frames=400)
    # In a process of its own: Ctrl-C is sent to it from the progress callable once frames are done
    # (the callable is told a few times a second: at its second call the job is far from its end).
    code = f"""
        import os, signal
        import nuvrel
        def progress(frames, total):
            if frames >= 3:
                os.kill(os.getpid(), signal.SIGINT)
        try:
            nuvrel.convert({str(source)!r}, {str(tmp_path / "out.mp4")!r}, calibration={RIG!r}, progress=progress)
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
    """
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=300,
                         check=False)
    assert run.stdout == "KeyboardInterrupt\n", run.stderr
    assert "interrupted; the output holds the" in run.stderr
    frames = int(subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                 str(tmp_path / "out.mp4")], capture_output=True, text=True, check=True,
                                env=tool_environment()).stdout.split(",")[0])
    assert 3 <= frames < 400


def test_refusals(tmp_path):
    source = tmp_path / "in.mp4"
    make_video(source, frames=2)
    with pytest.raises(ValueError, match="nuvrel dewarp: unknown option .*--layuot"):
        nuvrel.convert(source, tmp_path / "out.mp4", calibration=RIG, layuot="tb")
    with pytest.raises(nuvrel.JobError, match="nuvrel dewarp: .*missing.mp4") as caught:
        nuvrel.convert(tmp_path / "missing.mp4", tmp_path / "out.mp4", calibration=RIG)
    assert caught.value.status == 1 and "missing.mp4" in caught.value.messages
    with pytest.raises(FileNotFoundError):
        nuvrel.convert(source, tmp_path / "out.mp4", calibration=tmp_path / "no-rig.txt")
    with pytest.raises(nuvrel.CalibrationError, match="under strict=True"):
        nuvrel.convert(source, tmp_path / "out.mp4", calibration=os.path.join(TEST_DATA, "warn_misspelt_key.txt"),
                       strict=True)
    assert not (tmp_path / "out.mp4").exists()
    with pytest.warns(nuvrel.CalibrationWarning):
        nuvrel.convert(source, tmp_path / "out.mp4", calibration=os.path.join(TEST_DATA, "warn_misspelt_key.txt"))


def test_import_calibration_writes_what_the_tool_writes(tmp_path):
    camchain = os.path.join(TEST_DATA, "import", "camchain.yaml")
    if "not built in" in run_tool("import", "--from", "kalibr", camchain, "-o", "-").stderr:
        pytest.skip("the tool's importers are not built in")
    assert run_tool("import", "--from", "kalibr", camchain, "-o", str(tmp_path / "tool.txt")).returncode == 0
    summary = nuvrel.import_calibration(camchain, tmp_path / "python.txt", source="kalibr")
    assert (tmp_path / "python.txt").read_bytes() == (tmp_path / "tool.txt").read_bytes()
    assert "largest error" in summary.messages + summary.output
    with pytest.raises(nuvrel.JobError, match="exists"):
        nuvrel.import_calibration([camchain], tmp_path / "python.txt", source="kalibr")
    nuvrel.import_calibration([camchain], tmp_path / "python.txt", source="kalibr", overwrite=True)
    with pytest.raises(ValueError, match="nuvrel import: "):
        nuvrel.import_calibration(camchain, tmp_path / "x.txt", source="matlab")


def test_frames_are_what_ffmpeg_decodes_at_their_times(tmp_path):
    import numpy as np

    source = tmp_path / "in.mp4"
    make_video(source, frames=7, rate=25)
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", str(source), "-map", "0:v", "-f", "rawvideo",
                              "-pix_fmt", "nv21", "-"], capture_output=True, check=True, env=tool_environment()).stdout
    times = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                            "-of", "csv=p=0", str(source)], capture_output=True, text=True, check=True,
                           env=tool_environment()).stdout.replace(",", " ").split()
    with nuvrel.frames(source) as reader:
        assert (reader.width, reader.height, reader.frame_count) == (512, 192, 7)
        got = list(reader)
    assert reader.closed and len(got) == 7
    assert b"".join(frame.tobytes() for frame, _ in got) == decoded
    start = float(times[0])
    assert [round(seconds, 6) for _, seconds in got] == [round(float(t) - start, 6) for t in times]
    assert all(frame.shape == (288, 512) and frame.dtype == np.uint8 for frame, _ in got)


def test_a_writer_of_dewarped_frames_equals_the_tools_output(tmp_path):
    source = tmp_path / "in.mp4"
    make_video(source, frames=6)
    # The Dewarper's frames are the library's own bytes: the tool's with --chroma exact.
    assert run_tool("dewarp", "--calib", RIG, "--quiet", "--chroma", "exact", "--layout", "tb", str(source),
                    str(tmp_path / "tool.mp4")).returncode == 0
    with nuvrel.frames(source) as reader, \
            nuvrel.Dewarper(RIG, reader.width, reader.height, layout="separate", outside="black") as dewarper:
        with reader.writer(tmp_path / "python.mp4", layout="tb") as writer:
            for frame, _ in reader:
                writer.write(dewarper.dewarp(frame))
    assert probe(tmp_path / "python.mp4") == probe(tmp_path / "tool.mp4")
    # One made after the first frame could not carry the other streams from their start.
    with nuvrel.frames(source) as reader:
        next(reader)
        with pytest.raises(ValueError, match="before the reader's first frame"):
            reader.writer(tmp_path / "late.mp4")
    # Dropped unclosed: nothing under the output's name.
    with nuvrel.frames(source) as reader:
        writer = reader.writer(tmp_path / "dropped.mp4")
        del writer
    assert not (tmp_path / "dropped.mp4").exists()
    (tmp_path / "empty.mp4").write_bytes(b"")
    with pytest.raises(ValueError, match="empty.mp4"):
        nuvrel.frames(tmp_path / "empty.mp4")
