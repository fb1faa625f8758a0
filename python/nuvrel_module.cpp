// The Python module `nuvrel._nuvrel` (the package `nuvrel` re-exports it): the stereo layer's
// dewarper and calibration check over numpy arrays.
//
// An adapter only: sizes, layouts, formats, options and their messages are the layer's
// (src/stereo); this file maps numpy arrays and buffers onto the layer's frame views and the
// layer's failures onto Python exceptions. A plane is a 2-D uint8 array whose rows may lie any
// number of bytes apart (a crop of a larger buffer, a flipped view); its samples must follow each
// other within a row. An input the layer cannot describe as it lies (samples apart within a row,
// rows that overlap) is copied first; an output it cannot write in place is refused.
//
// Dewarpers share nothing (each has its engine instance). A frame runs without the GIL, under the
// Dewarper's own lock, so that close() or a second thread's frame waits for it instead of tearing
// the plan away beneath it. Two moments of a process's life need care around that lock and the
// GIL: a fork while another thread holds the lock (the child resets every Dewarper's lock, since
// the thread holding it is not in the child, and sets such a Dewarper up anew), and the
// interpreter's exit while a daemon thread is inside a frame (the thread is parked when it comes
// back, never unwound).
//
// Text that comes from files and paths is bytes, not necessarily UTF-8: it is decoded so that it
// never raises (DataText, ShownText).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Eigen/Dense>
#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "calibration/calibration_explanation.h"
#include "calibration/calibration_reader.h"
#include "calibration/calibration_warnings.h"
#ifdef NUVREL_PYTHON_COMMANDS
#include "commands.h"
#include "progress.h"
#include "video.h"
#endif
#include "engine/engine.h"
#include "mapping/fisheye_tables.h"
#include "mapping/fixed_point.h"
#include "platform/log.h"
#include "stereo/eye_coverage.h"
#include "stereo/frame_view.h"
#include "stereo/stereo_dewarper.h"
#include "stereo/stereo_geometry.h"
#include "stereo/vertical_disparity.h"
#include "stereo/view_rotation.h"

namespace py = pybind11;

namespace nuvrel::python {
namespace {

using stereo::DewarpOptions;
using stereo::FrameView;
using stereo::Layout;
using stereo::PixelFormat;

// A rejected calibration file, as `nuvrel check` explains it. Bytes as read: the translator
// decodes them.
struct CalibrationFailure {
    std::string message;  // "FILE:LINE: reason" and the line, as the tool prints it after "rejected: "
    std::string path;
    int line = 0;
    std::string lineText;
    std::string reason;
};

// Bytes from a file or a path as Python text, without ever raising. Data that a caller may hand
// back to the system (a path, a line as read) keeps every byte through surrogate escapes, as
// os.fsdecode does (os.fsencode gives the bytes back); text meant to be read by a person shows
// the bytes that are not UTF-8 as \xHH, so that print() cannot fail on it.
py::str DecodedText(const std::string& bytes, const char* errors) {
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), errors);
    if (text == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(text);
}

py::str DataText(const std::string& bytes) {
    return DecodedText(bytes, "surrogateescape");
}

py::str ShownText(const std::string& bytes) {
    return DecodedText(bytes, "backslashreplace");
}

// ---- Threads without the GIL ----

// A thread left for good: the process is shutting down and the thread must not run Python again.
[[noreturn]] void ParkForever() {
    for (;;) {
        ::pause();
    }
}

bool InterpreterFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Takes the GIL back after C++ work. A daemon thread that comes back while the interpreter shuts
// down is ended by CPython with pthread_exit, which unwinds the thread's stack as a forced
// exception: through a destructor (pybind11's gil_scoped_release) that aborts the process, and
// through this module's frames it would release Python objects without the GIL. Such a thread is
// parked instead, unwound no further, until the process ends.
void TakeGilBack(PyThreadState* state) {
    if (InterpreterFinalizing()) {
        ParkForever();
    }
    try {
        PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind&) {
        ParkForever();
    }
}

// Runs `work` without the GIL and takes it back, also when `work` throws.
template <typename Work>
void WithoutGil(Work&& work) {
    PyThreadState* state = PyEval_SaveThread();
    try {
        work();
    } catch (...) {
        TakeGilBack(state);
        throw;
    }
    TakeGilBack(state);
}

// ---- The library's log lines, to Python's logging ----

// The library logs while it sets up, on the thread that sets up or on its table builders, which
// run without the GIL: the lines wait here and go to the `nuvrel` logger once the GIL is back.
struct PendingLog {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;  // Android priority, message without its line feed
};

// Never destroyed: a daemon thread may still log while the process exits.
PendingLog& PendingLines() {
    static PendingLog* pending = new PendingLog;
    return *pending;
}

void KeepLogLine(int priority, const char* /*tag*/, const char* message) {
    std::string line = message;
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    PendingLog& pending = PendingLines();
    std::lock_guard<std::mutex> lock(pending.lock);
    pending.lines.emplace_back(priority, std::move(line));
}

// Hands the waiting lines to logging.getLogger("nuvrel"), at the level of their priority
// (Android's 3 debug, 4 info, 5 warning, 6 error and above). Called with the GIL.
void FlushLogLines() {
    std::vector<std::pair<int, std::string>> lines;
    {
        PendingLog& pending = PendingLines();
        std::lock_guard<std::mutex> lock(pending.lock);
        lines.swap(pending.lines);
    }
    if (lines.empty()) {
        return;
    }
    const py::object logger = py::module_::import("logging").attr("getLogger")("nuvrel");
    for (const auto& [priority, text] : lines) {
        const int level = priority <= 3 ? 10 : priority == 4 ? 20 : priority == 5 ? 30 : 40;
        logger.attr("log")(level, "%s", ShownText(text));
    }
}

// ---- Fork ----

class Dewarper;

// Every Dewarper that exists, so that a fork child can reset their locks. Never destroyed.
struct DewarperRegistry {
    std::mutex lock;
    std::set<Dewarper*> all;
};

DewarperRegistry& Registry() {
    static DewarperRegistry* registry = new DewarperRegistry;
    return *registry;
}

void ResetAfterFork(Dewarper* dewarper);

// The registry's lock is taken across the fork, so that the child's copy of the set is whole.
// Nothing holds it while waiting for anything else (no GIL, no frame), so taking it cannot stall.
void BeforeFork() {
    Registry().lock.lock();
}

void AfterForkInParent() {
    Registry().lock.unlock();
}

void AfterForkInChild() {
    for (Dewarper* dewarper : Registry().all) {
        ResetAfterFork(dewarper);
    }
    Registry().lock.unlock();
}

// The explanation without the line feed that ends it when printed.
std::string WithoutFinalLineFeed(std::string text) {
    // Every line feed at the end goes, not just one, and an empty text comes back empty. Line
    // feeds inside the text stay, so the reason and the line it points at remain on separate
    // lines.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Being noreturn, this may end a switch case or a checking branch without a break or return after
// it; RaiseSetUpError relies on that.
[[noreturn]] void RaiseValue(const std::string& message) {
    throw py::value_error(message);
}

[[noreturn]] void RaiseType(const std::string& message) {
    throw py::type_error(message);
}

// A path argument: str, bytes or os.PathLike of either, as open() takes it. `given` is what
// os.fspath made of it (for OSError's filename, as open() reports it), `bytes` the name the
// system sees (os.fsencode: a str that is not UTF-8 keeps its bytes through surrogate escapes).
struct PathArgument {
    py::object given;
    std::string bytes;
};

PathArgument PathOf(const py::object& path, const char* what) {
    const py::module_ os = py::module_::import("os");
    PathArgument result;
    result.given = os.attr("fspath")(path);  // TypeError: expected str, bytes or os.PathLike object ...
    result.bytes = os.attr("fsencode")(result.given).cast<std::string>();
    // The C side would read the name only up to the null byte and open another file than the one named.
    if (result.bytes.find('\0') != std::string::npos) {
        RaiseValue(std::string(what) + ": embedded null byte");
    }
    return result;
}

// An int argument that the library takes as a C int: TypeError for what is not an integer
// (bool neither), OverflowError for one that does not fit, as Python's own C functions do.
int IntArgument(const py::handle& value, const std::string& name) {
    if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr())) {
        RaiseType(name + " must be an int, not " + std::string(py::str(py::type::of(value).attr("__name__"))));
    }
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    int overflow = 0;
    const long long wide = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0 || wide < INT_MIN || wide > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, (name + " " + std::string(py::repr(number)) +
                                              " is too large for the library's 32-bit sizes").c_str());
        throw py::error_already_set();
    }
    return static_cast<int>(wide);
}

std::string TypeName(const py::handle& object) {
    return py::str(py::type::of(object).attr("__name__"));
}

// Writes a shape as Python does: (1620, 1920) for two dimensions, (5,) with its trailing comma for
// one, and () for none.
std::string ShapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d) {
        text += (d > 0 ? ", " : "") + std::to_string(array.shape(d));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

std::string FormatText(PixelFormat format) {
    std::string name = stereo::PixelFormatName(format);
    for (char& c : name) {
        // Takes 32 off the letters a to z and nothing off other characters, so "nv21" becomes
        // "NV21" without depending on the C locale.
        c = static_cast<char>(c - ('a' <= c && c <= 'z' ? 'a' - 'A' : 0));
    }
    return name;
}

// The planes of a format: their names, and each plane's rows and bytes per row for a frame of
// width x height.
struct PlaneShape {
    const char* name;
    py::ssize_t rows;
    py::ssize_t columns;
};

// The order of the entries is the order of the planes in a FrameView and in a caller's tuple,
// since ViewOf uses one index for all three. A 1920 x 1080 I420 frame gives 1080 x 1920, 540 x 960
// and 540 x 960; NV21 and NV12 give 1080 x 1920 and 540 x 1920, as a chroma row holds both samples
// of each pair.
std::vector<PlaneShape> PlaneShapes(PixelFormat format, int width, int height) {
    if (format == PixelFormat::kI420) {
        return {{"Y", height, width}, {"U", height / 2, width / 2}, {"V", height / 2, width / 2}};
    }
    return {{"luma", height, width}, {"chroma", height / 2, width}};
}

// Which frame of which geometry an argument is meant to hold, for the messages.
struct FrameRole {
    const char* what;  // "frame", "out", "out[0]" ...
    PixelFormat format;
    int width;
    int height;
    bool written;  // an output: written in place, never copied
};

std::string FrameName(const FrameRole& role) {
    return std::to_string(role.width) + "x" + std::to_string(role.height) + " " + FormatText(role.format) + " frame";
}

// One plane's array as it is checked: a 2-D uint8 array of the plane's shape, writable when it is
// an output. Any other object with the buffer protocol (bytes, bytearray, memoryview, mmap) of the
// plane's byte count is read as numpy.frombuffer reads it, row after row. `label` names the array
// in messages.
py::array PlaneArray(const py::handle& object, const std::string& label, py::ssize_t rows, py::ssize_t columns,
                     const FrameRole& role) {
    py::array array;
    if (py::isinstance<py::array>(object)) {
        array = py::reinterpret_borrow<py::array>(object);
    } else if (PyObject_CheckBuffer(object.ptr()) != 0) {
        // frombuffer raises ValueError for a buffer that is not contiguous.
        const py::array flat = py::module_::import("numpy").attr("frombuffer")(object, "uint8");
        if (flat.size() != rows * columns) {
            RaiseValue(label + " holds " + std::to_string(flat.size()) + " bytes, not the " +
                       std::to_string(rows * columns) + " (" + std::to_string(rows) + " rows of " +
                       std::to_string(columns) + ") of a " + FrameName(role));
        }
        array = flat.attr("reshape")(rows, columns);
    } else {
        RaiseType(label + " must be a numpy array of uint8" +
                  (std::string(role.what) == "frame" ? ", a buffer (bytes, bytearray, memoryview) or a tuple of planes"
                                                     : std::string()) +
                  ", not " + TypeName(object));
    }
    const py::dtype dtype = array.dtype();
    if (dtype.kind() != 'u' || dtype.itemsize() != 1) {
        RaiseType(label + " has dtype " + std::string(py::str(static_cast<const py::handle&>(dtype))) + ", not uint8");
    }
    if (array.ndim() != 2 || array.shape(0) != rows || array.shape(1) != columns) {
        std::string hint;
        if (array.ndim() == 3 && array.shape(2) == 3) {
            // What OpenCV's VideoCapture and imread give.
            hint = "; an (H, W, 3) array holds BGR or RGB pixels: cv2.cvtColor(frame, cv2.COLOR_BGR2YUV_I420) makes "
                   "the frame of a Dewarper with pixel_format='i420'";
        }
        RaiseValue(label + " has shape " + ShapeText(array) + ", not (" + std::to_string(rows) + ", " +
                   std::to_string(columns) + ") of a " + FrameName(role) + hint);
    }
    if (role.written && !array.writeable()) {
        RaiseValue(label + " is read-only");
    }
    return array;
}

// The array's first byte. Views carry writable pointers; an input array (which may be read-only)
// is only ever read through them.
std::uint8_t* FirstByte(const py::array& array) {
    // The const data() is used because mutable_data() throws for a read-only array, which is a
    // valid input. Outputs have already passed the writeable test in PlaneArray.
    return const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(array.data()));
}

// A frame argument checked and described as a frame view. Input arrays the layer cannot read as
// they lie are replaced by contiguous copies in *keep, which holds every array the view points
// into for as long as the view is used.
FrameView ViewOf(const py::handle& object, const FrameRole& role, std::vector<py::array>* keep) {
    // Dewarp passes one keep vector for the input and the outputs, so the size at entry marks
    // where this call's own arrays begin. The retry further down removes from there on and leaves
    // the earlier frames' arrays alone.
    const std::size_t kept = keep->size();
    FrameView view;
    view.format = role.format;
    const std::vector<PlaneShape> shapes = PlaneShapes(role.format, role.width, role.height);
    // The array is taken by reference and replaced when it has to be copied, so the pointer and
    // stride must be read after this call. For an output the copy is refused, since the dewarped
    // frame would land in the copy and not in the caller's array.
    const auto contiguousRows = [&role](py::array& array, const std::string& label) {
        if (array.strides(1) == 1) {
            return;
        }
        if (role.written) {
            RaiseValue(label + " steps " + std::to_string(array.strides(1)) +
                       " bytes from one sample of a row to the next; the frame is written in place, so its rows "
                       "must be contiguous");
        }
        array = py::module_::import("numpy").attr("ascontiguousarray")(array);
    };
    if (py::isinstance<py::tuple>(object) || py::isinstance<py::list>(object)) {
        const py::sequence planes = py::reinterpret_borrow<py::sequence>(object);
        // The count is checked before any plane is indexed, so a missing plane is reported with
        // the names the format expects.
        if (planes.size() != shapes.size()) {
            std::string names;
            for (std::size_t p = 0; p < shapes.size(); ++p) {
                names += (p > 0 ? ", " : "") + std::string(shapes[p].name);
            }
            RaiseValue(std::string(role.what) + " holds " + std::to_string(planes.size()) + " planes; a " +
                       FormatText(role.format) + " frame has " + std::to_string(shapes.size()) + " (" + names + ")");
        }
        for (std::size_t p = 0; p < shapes.size(); ++p) {
            const std::string label = std::string(role.what) + "'s " + shapes[p].name + " plane";
            py::array array = PlaneArray(planes[p], label, shapes[p].rows, shapes[p].columns, role);
            contiguousRows(array, label);
            // The address and stride are taken before the array is moved into keep. The move hands
            // over the reference to the numpy object and leaves its data where it is, so the
            // pointer stays valid.
            view.plane[p] = FirstByte(array);
            view.stride[p] = array.strides(0);
            keep->push_back(std::move(array));
        }
    } else {
        // One array holds the luma rows and then half as many rows of chroma: a 1920 x 1080 frame
        // is an array of 1620 rows by 1920 columns.
        py::array array =
            PlaneArray(object, role.what, static_cast<py::ssize_t>(role.height) * 3 / 2, role.width, role);
        contiguousRows(array, role.what);
        if (role.format == PixelFormat::kI420 && array.strides(0) != role.width) {
            // One I420 array holds its half-width U and V rows two to an array row, which only
            // means something when the array's rows follow each other without gaps.
            if (role.written) {
                RaiseValue(std::string(role.what) +
                           ": a packed I420 frame must be C-contiguous (pass its three planes as a tuple for rows "
                           "that lie apart)");
            }
            array = py::module_::import("numpy").attr("ascontiguousarray")(array);
        }
        if (role.format == PixelFormat::kI420) {
            // The gapless rows make the positions of all three planes follow from the first byte
            // and the frame size, so the whole view is replaced, its format included.
            view = stereo::PackedFrame(FirstByte(array), role.format, role.width, role.height);
        } else {
            // Rows at the array's stride, which may be negative (a flipped view) or longer than a row.
            view.plane[0] = FirstByte(array);
            // Chroma starts at array row role.height. With 1080 luma rows and a stride of -1920
            // that is 2073600 bytes below the first byte, which is right for a flipped view
            // because data() points at its first row, the highest in memory.
            view.plane[1] = view.plane[0] + array.strides(0) * role.height;
            view.stride[0] = array.strides(0);
            view.stride[1] = array.strides(0);
        }
        keep->push_back(std::move(array));
    }
    // The checks above look at one array at a time; this one judges the finished view as a whole,
    // and an empty text means it can be used.
    const std::string problem = stereo::FrameViewProblem(view, role.width, role.height);
    if (!problem.empty()) {
        if (role.written) {
            RaiseValue(std::string(role.what) + ": " + problem);
        }
        // Rows that overlap (a broadcast array): read from a copy.
        keep->erase(keep->begin() + static_cast<std::ptrdiff_t>(kept), keep->end());
        py::object copied;
        if (py::isinstance<py::tuple>(object) || py::isinstance<py::list>(object)) {
            py::list planes;
            // Each plane is copied by itself and the copies go back into a tuple, so the second
            // call takes the plane branch again and checks each copy's type and shape anew. Planes
            // that are contiguous already are passed through by numpy without a copy.
            for (const py::handle plane : py::reinterpret_borrow<py::sequence>(object)) {
                planes.append(py::module_::import("numpy").attr("ascontiguousarray")(plane));
            }
            copied = py::tuple(planes);
        } else {
            copied = py::module_::import("numpy").attr("ascontiguousarray")(object);
        }
        return ViewOf(copied, role, keep);
    }
    return view;
}

// A new output array of one frame of `size`, in any of the formats (all 4:2:0, 3/2 bytes a pixel).
py::array_t<std::uint8_t> NewFrame(stereo::FrameSize size) {
    // The array's memory is not initialised; the dewarp is what fills it. A size of 960 x 2160
    // gives an array of 3240 rows by 960 columns.
    return py::array_t<std::uint8_t>({static_cast<py::ssize_t>(size.height) * 3 / 2,
                                      static_cast<py::ssize_t>(size.width)});
}

template <typename Enum>
Enum ParseOption(const std::string& text, const char* name, bool (*parse)(const std::string&, Enum*),
                 const char* choices) {
    // The initial value is a placeholder that is returned only if parse succeeded and filled it
    // in. A failed parse raises with the option's name, the accepted choices and the text given.
    Enum value{};
    if (!parse(text, &value)) {
        RaiseValue(std::string(name) + " must be " + choices + ", not '" + text + "'");
    }
    return value;
}

stereo::ViewRotation RotationOf(const py::object& rotate) {
    const auto wrong = [&rotate]() {
        RaiseType("rotate must be a sequence of three numbers (yaw, pitch, roll) in degrees, not " +
                  std::string(py::repr(rotate)));
    };
    // A str is a sequence as well, so "abc" would pass the length test with its three characters;
    // it is ruled out before the length is asked for.
    if (!py::isinstance<py::sequence>(rotate) || py::isinstance<py::str>(rotate) ||
        py::len(rotate) != 3) {
        wrong();
    }
    double angles[3] = {};
    const py::sequence values = py::reinterpret_borrow<py::sequence>(rotate);
    for (std::size_t i = 0; i < 3; ++i) {
        const py::object value = values[i];
        // Python's bool is a subclass of int, so it has to be tested first, or True would count as
        // a turn of 1 degree. The __float__ test lets in number types of other libraries, such as
        // numpy scalars.
        if (py::isinstance<py::bool_>(value) ||
            !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) ||
              py::hasattr(value, "__float__"))) {
            wrong();
        }
        angles[i] = py::float_(value).cast<double>();
    }
    return stereo::ViewRotation{angles[0], angles[1], angles[2]};
}

// The exception types, kept for the module's life.
py::handle calibrationErrorType;
py::handle calibrationWarningType;

// An OSError for a calibration that cannot be opened, in the words every face uses
// (stereo::UnreadableCalibrationText: "Calibration file not found: FILE: cannot open: No such file
// or directory", "Cannot read the calibration file: FILE: is a directory, not a calibration
// file"): its errno picks the subclass (FileNotFoundError, IsADirectoryError, PermissionError ...),
// its filename is the path as given.
[[noreturn]] void RaiseUnopenable(const stereo::SetUpError& error, const PathArgument& path) {
    const py::object exception = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        error.systemError, ShownText(stereo::UnreadableCalibrationText(error)), path.given);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

// A failed set-up as the Python exception a caller expects: OSError for a file that cannot be
// opened, CalibrationError for a rejected one, ValueError for a size or option, MemoryError when
// the tables do not fit, RuntimeError for the set-up's other failures (no thread could be started).
[[noreturn]] void RaiseSetUpError(const stereo::SetUpError& error, const PathArgument& path) {
    switch (error.kind) {
        case stereo::SetUpFailure::kUnreadable:
            RaiseUnopenable(error, path);
        case stereo::SetUpFailure::kCalibration:
            throw CalibrationFailure{error.message, path.bytes, error.line, error.lineText, error.reason};
        case stereo::SetUpFailure::kSize:
        case stereo::SetUpFailure::kOptions:
            RaiseValue(error.message);
        case stereo::SetUpFailure::kMemory:
            PyErr_SetString(PyExc_MemoryError, error.message.c_str());
            throw py::error_already_set();
        case stereo::SetUpFailure::kBusy:  // no longer reported: Dewarpers share nothing
        case stereo::SetUpFailure::kNone:
        case stereo::SetUpFailure::kLibrary:
            break;
    }
    throw std::runtime_error(error.message);
}

// One warning about an accepted calibration, as `nuvrel check` prints it.
struct Warning {
    int line = 0;
    std::string text;
    std::string lineText;
    std::string shown;  // as the tool prints it after "warning: "
};

// The warnings the stereo layer found in an accepted file (RigCalibration's, from its one reading),
// each with the text the tool prints.
std::vector<Warning> WarningsShown(const std::string& path, const std::vector<CalibrationWarning>& found) {
    std::vector<Warning> warnings;
    for (const CalibrationWarning& warning : found) {
        warnings.push_back(Warning{warning.line, warning.message, warning.lineText,
                                   WithoutFinalLineFeed(PointAtLine(path, warning.line, warning.lineText,
                                                                    warning.message))});
    }
    return warnings;
}

// A warning as a nuvrel.CalibrationWarning (a UserWarning): str() is the warning as the tool
// prints it, with its line, text and line_text.
py::object WarningObject(const Warning& warning) {
    const py::object object = py::reinterpret_borrow<py::object>(calibrationWarningType)(ShownText(warning.shown));
    object.attr("line") = warning.line;
    object.attr("text") = ShownText(warning.text);
    object.attr("line_text") = DataText(warning.lineText);
    return object;
}

// Set-up's look at the calibration's warnings: each one shown with warnings.warn (category
// nuvrel.CalibrationWarning), or under strict the file refused as a CalibrationError that names
// the first and lists them all.
void ShowWarnings(const PathArgument& path, const std::vector<CalibrationWarning>& found, bool strict) {
    const std::vector<Warning> warnings = WarningsShown(path.bytes, found);
    if (warnings.empty()) {
        return;
    }
    if (strict) {
        std::string message = path.bytes + ": " + std::to_string(warnings.size()) +
                              (warnings.size() == 1 ? " warning" : " warnings") + " under strict=True";
        for (const Warning& warning : warnings) {
            message += "\nwarning: " + warning.shown;
        }
        const Warning& first = warnings.front();
        throw CalibrationFailure{message, path.bytes, first.line, first.lineText, first.text};
    }
    const py::object warn = py::module_::import("warnings").attr("warn");
    for (const Warning& warning : warnings) {
        // stacklevel 1: the Python line that made the Dewarper (a C++ call has no frame of its own).
        warn(WarningObject(warning), py::arg("stacklevel") = 1);
    }
}

// A (width, height) pair of ints, or TypeError / OverflowError as for a Dewarper's sizes.
std::pair<int, int> SizeArgument(const py::object& size, const char* name, const char* what) {
    const auto isInt = [](const py::handle& value) {
        return PyIndex_Check(value.ptr()) && !py::isinstance<py::bool_>(value);
    };
    // Any sequence of two, as the stub says (a tuple, a list, an array), but not text.
    if (!py::isinstance<py::sequence>(size) || py::isinstance<py::str>(size) || py::isinstance<py::bytes>(size) ||
        py::len(size) != 2 ||
        !isInt(py::reinterpret_borrow<py::sequence>(size)[0]) ||
        !isInt(py::reinterpret_borrow<py::sequence>(size)[1])) {
        RaiseType(std::string(name) + " must be a pair of ints (width, height) of " + what + ", not " +
                  std::string(py::repr(size)));
    }
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(size);
    return {IntArgument(pair[0], std::string(name) + "'s width"), IntArgument(pair[1], std::string(name) + "'s height")};
}

// Two coordinate arrays (or numbers) broadcast to one shape, as C-contiguous float64.
using Coordinate = py::array_t<double, py::array::c_style | py::array::forcecast>;
std::pair<Coordinate, Coordinate> Coordinates(const py::object& x, const py::object& y) {
    const py::tuple both = py::module_::import("numpy").attr("broadcast_arrays")(
        py::module_::import("numpy").attr("asarray")(x, "float64"),
        py::module_::import("numpy").attr("asarray")(y, "float64"));
    return {Coordinate::ensure(both[0]), Coordinate::ensure(both[1])};
}

// The text of a repr: Python's own quoting of a str, whatever bytes it holds.
std::string Quoted(const py::handle& text) {
    return py::repr(text).cast<std::string>();
}

Eigen::Vector3d InverseProjection(const FisheyeLens& lens, double u, double v);

class Dewarper {
public:
    Dewarper(const py::object& calibration, const py::object& width, const py::object& height,
             const std::string& layout, const std::string& outside, bool swapEyes, const py::object& rotate,
             const std::string& pixelFormat, const py::object& eyeSize, bool strict)
        : calibration_(PathOf(calibration, "calibration")),
          layout_(ParseOption<Layout>(layout, "layout", stereo::ParseLayout, "'sbs', 'tb' or 'separate'")),
          format_(ParseOption<PixelFormat>(pixelFormat, "pixel_format", stereo::ParsePixelFormat,
                                           "'nv21', 'nv12' or 'i420'")),
          width_(IntArgument(width, "width")),
          height_(IntArgument(height, "height")),
          strict_(strict),
          frameLock_(new std::mutex) {
        options_.outside =
            ParseOption<stereo::Outside>(outside, "outside", stereo::ParseOutside, "'edge' or 'black'");
        options_.swapEyes = swapEyes;
        options_.rotation = RotationOf(rotate);
        if (!eyeSize.is_none()) {
            const auto [eyeWidth, eyeHeight] = SizeArgument(eyeSize, "eye_size", "each output eye");
            options_.eyeSize = stereo::EyeSize{eyeWidth, eyeHeight};
        }
        // The file's one reading: its opening, its verdict, its warnings and the set-up's values.
        stereo::SetUpError error;
        stereo::RigCalibration rig;
        if (!stereo::ReadRigCalibration(calibration_.bytes, &rig, &error)) {
            RaiseSetUpError(error, calibration_);
        }
        ShowWarnings(calibration_, rig.warnings, strict_);
        bool ready = false;
        // Set-up builds the tables: seconds for large frames, during which other threads run.
        WithoutGil([&] { ready = dewarper_->SetUp(rig, width_, height_, options_, &error); });
        FlushLogLines();
        if (!ready) {
            RaiseSetUpError(error, calibration_);
        }
        outputEye_ = dewarper_->OutputEye();
        open_ = true;
        std::lock_guard<std::mutex> lock(Registry().lock);
        Registry().all.insert(this);
    }

    ~Dewarper() {
        {
            std::lock_guard<std::mutex> lock(Registry().lock);
            Registry().all.erase(this);
        }
        if (open_) {
            // As a file does: the set-up is given back all the same.
            const std::string text = "unclosed " + Repr();
            if (PyErr_WarnEx(PyExc_ResourceWarning, text.c_str(), 1) < 0) {
                PyErr_WriteUnraisable(nullptr);
            }
            std::lock_guard<std::mutex> lock(*frameLock_);
            dewarper_->TearDown();
            open_ = false;
        }
    }

    Dewarper(const Dewarper&) = delete;
    Dewarper& operator=(const Dewarper&) = delete;

    py::object Dewarp(const py::object& frame, const py::object& out) {
        RequireOpen();
        const int width = width_;
        const int height = height_;
        std::vector<py::array> keep;
        const FrameView in = ViewOf(frame, FrameRole{"frame", format_, width, height, false}, &keep);
        const stereo::FrameSize size = stereo::OutputSizeOfEyes(outputEye_.width, outputEye_.height, layout_);
        py::object result = out;
        FrameView outputs[2];
        if (layout_ == Layout::kSeparate) {
            if (out.is_none()) {
                result = py::make_tuple(NewFrame(size), NewFrame(size));
            } else if (!(py::isinstance<py::tuple>(out) || py::isinstance<py::list>(out)) || py::len(out) != 2) {
                RaiseType("out must be a pair of outputs (left eye, right eye) for layout 'separate', not " +
                          TypeName(out));
            }
            const py::sequence eyes = py::reinterpret_borrow<py::sequence>(result);
            outputs[0] = ViewOf(eyes[0], FrameRole{"out[0]", format_, size.width, size.height, true}, &keep);
            outputs[1] = ViewOf(eyes[1], FrameRole{"out[1]", format_, size.width, size.height, true}, &keep);
        } else {
            if (out.is_none()) {
                result = NewFrame(size);
            }
            outputs[0] = ViewOf(result, FrameRole{"out", format_, size.width, size.height, true}, &keep);
        }
        bool closed = false;
        bool done = false;
        stereo::SetUpError error;
        bool ready = true;
        WithoutGil([&] {
            std::lock_guard<std::mutex> lock(*frameLock_);
            if (!open_) {
                closed = true;
            } else if (!(ready = SetUpAgainAfterFork(&error))) {
                return;
            } else if (layout_ == Layout::kSeparate) {
                done = dewarper_->DewarpSeparate(in, outputs[0], outputs[1]);
            } else {
                done = dewarper_->Dewarp(in, layout_, outputs[0]);
            }
        });
        if (closed) {
            RaiseValue("the Dewarper was closed while the frame waited");
        }
        if (!ready) {
            RaiseSetUpError(error, calibration_);
        }
        if (!done) {
            // The views were checked above against the plan's sizes; nothing was written.
            throw std::runtime_error("the frame does not fit the Dewarper's plan");
        }
        return result;
    }

    void Close() {
        WithoutGil([&] {
            std::lock_guard<std::mutex> lock(*frameLock_);
            dewarper_->TearDown();
            open_ = false;
        });
    }

    // In a fork child. The thread that held the frame lock in the parent (inside a frame or a
    // close()) is not in the child, and the lock would stay held for ever: the child gets a new
    // lock, the old one is left as it is (destroying a held mutex is undefined). That thread may
    // also have held locks inside the engine's instance, so the child does not touch that instance
    // again: it is left (never destroyed, which could wait for them), and the next frame sets up a
    // new one from the same calibration as it was read, the same size and options. What the
    // thread was doing did not happen in the child. A Dewarper that no thread was using at the fork
    // goes on with its instance, which starts new workers in the child itself (engine.h).
    void ResetAfterFork() {
        if (frameLock_->try_lock()) {
            frameLock_->unlock();
            return;
        }
        frameLock_.release();
        frameLock_.reset(new std::mutex);
        if (open_) {
            rigAtFork_ = dewarper_->Rig();
            dewarper_.release();
            dewarper_.reset(new stereo::StereoDewarper);
            setUpAgain_ = true;
        }
    }

    // Under the frame lock: the set-up a fork child makes in place of the instance it left.
    bool SetUpAgainAfterFork(stereo::SetUpError* error) {
        if (!setUpAgain_) {
            return true;
        }
        if (!dewarper_->SetUp(rigAtFork_, width_, height_, options_, error)) {
            return false;
        }
        setUpAgain_ = false;
        return true;
    }

    // Each eye's source positions as float32 maps of the output eye's size, in OpenCV's remap
    // convention (map_x, map_y: the column and the row to sample, in pixels of the eye's own half
    // of the input): ((left_x, left_y), (right_x, right_y)). Exact: the library's tables hold
    // 10 fractional bits and positions below 2^14, within float32's 24-bit significand.
    py::tuple Maps() {
        RequireOpen();
        stereo::SetUpError error;
        const py::ssize_t rows = outputEye_.height;
        const py::ssize_t columns = outputEye_.width;
        py::array_t<float> maps[4];
        for (py::array_t<float>& map : maps) {
            map = py::array_t<float>({rows, columns});
        }
        float* out[4] = {maps[0].mutable_data(), maps[1].mutable_data(), maps[2].mutable_data(),
                         maps[3].mutable_data()};
        bool closed = false;
        WithoutGil([&] {
            std::lock_guard<std::mutex> lock(*frameLock_);
            if (!open_) {
                closed = true;
                return;
            }
            // The plan frames use now: its tables are positions in each eye's own half of the input.
            if (!SetUpAgainAfterFork(&error)) {
                closed = true;
                return;
            }
            const std::shared_ptr<const engine::Plan> plan = dewarper_->CurrentPlan();
            const std::size_t entries = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
            for (int eye = 0; eye < 2; ++eye) {
                const engine::Eye which = eye == 0 ? engine::kLeftEye : engine::kRightEye;
                const int* tables[2] = {plan->XTable(which), plan->YTable(which)};
                for (int axis = 0; axis < 2; ++axis) {
                    float* map = out[eye * 2 + axis];
                    for (std::size_t e = 0; e < entries; ++e) {
                        map[e] = static_cast<float>(tables[axis][e]) / static_cast<float>(kFractionOne);
                    }
                }
            }
        });
        if (closed) {
            if (error.kind != stereo::SetUpFailure::kNone) {
                RaiseSetUpError(error, calibration_);
            }
            RaiseValue("the Dewarper is closed");
        }
        return py::make_tuple(py::make_tuple(maps[0], maps[1]), py::make_tuple(maps[2], maps[3]));
    }

    // ---- Geometry: output pixels, directions and fisheye pixels of one eye ----
    //
    // Directions are unit vectors in the eye's view frame: x right, y down, z forward (the view's
    // centre), the frame in which the output is a latitude/longitude grid, so with the calibrated
    // orientation and the rotate turn taken out. Pixels are (x, y): column and row, fractions
    // allowed; fisheye pixels are in the eye's own half of the input, as maps() gives them.

    // The plan's lens of an eye, for the geometry (with the GIL: a shared_ptr copy under its mutex).
    std::shared_ptr<const engine::Plan> GeometryPlan() {
        RequireOpen();
        std::shared_ptr<const engine::Plan> plan;
        stereo::SetUpError error;
        bool ready = true;
        WithoutGil([&] {
            std::lock_guard<std::mutex> lock(*frameLock_);
            if ((ready = SetUpAgainAfterFork(&error))) {
                plan = dewarper_->CurrentPlan();
            }
        });
        if (!ready) {
            RaiseSetUpError(error, calibration_);
        }
        return plan;
    }

    static engine::Eye EyeOf(const std::string& eye) {
        if (eye == "left") {
            return engine::kLeftEye;
        }
        if (eye == "right") {
            return engine::kRightEye;
        }
        RaiseValue("eye must be 'left' or 'right', not '" + eye + "'");
    }

    // Output pixels (x, y) to their directions: an array of shape x.shape + (3,).
    py::array Directions(const py::object& x, const py::object& y, const std::string& eye) {
        EyeOf(eye);
        const std::shared_ptr<const engine::Plan> plan = GeometryPlan();
        const auto [columns, rows] = Coordinates(x, y);
        std::vector<py::ssize_t> shape(columns.shape(), columns.shape() + columns.ndim());
        shape.push_back(3);
        py::array_t<double> out(shape);
        const double* column = columns.data();
        const double* row = rows.data();
        double* d = out.mutable_data();
        const stereo::EyeSize size = plan->OutputEye();
        for (py::ssize_t i = 0; i < columns.size(); ++i) {
            const Eigen::Vector3d v =
                GridDirection(GridLatitude(row[i], size.height), GridLongitude(column[i], size.width));
            d[3 * i] = v.x();
            d[3 * i + 1] = v.y();
            d[3 * i + 2] = v.z();
        }
        return std::move(out);
    }

    // Directions (..., 3) to the output pixels that look along them: (x, y); outside the view's
    // 0 .. size - 1 for a direction beyond its 180 degrees, NaN for one of length 0.
    py::tuple Pixels(const py::object& directions, const std::string& eye) {
        EyeOf(eye);
        const std::shared_ptr<const engine::Plan> plan = GeometryPlan();
        const py::array_t<double, py::array::c_style | py::array::forcecast> d =
            py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(directions);
        if (!d || d.ndim() < 1 || d.shape(d.ndim() - 1) != 3) {
            RaiseValue("directions must be an array of shape (..., 3)");
        }
        std::vector<py::ssize_t> shape(d.shape(), d.shape() + d.ndim() - 1);
        py::array_t<double> xs(shape);
        py::array_t<double> ys(shape);
        const stereo::EyeSize size = plan->OutputEye();
        const double* v = d.data();
        for (py::ssize_t i = 0; i < xs.size(); ++i) {
            const Eigen::Vector3d direction(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
            const double length = direction.norm();
            double column = std::numeric_limits<double>::quiet_NaN();
            double row = column;
            if (length > 0.0) {
                const Eigen::Vector3d unit = direction / length;
                // Longitudes run from pi (left) to 0 (right) across the view; behind it they go on
                // past either side (beyond pi on the left, below 0 on the right), so that the
                // columns there lie outside 0 .. width - 1 and run on continuously from the edges.
                double longitude = std::atan2(unit.z(), unit.x());
                if (longitude < -kGridHalfSpan) {
                    longitude += 2.0 * kGridSpan;
                }
                row = GridRowOf(std::asin(std::clamp(unit.y(), -1.0, 1.0)), size.height);
                column = GridColumnOf(longitude, size.width);
            }
            xs.mutable_data()[i] = column;
            ys.mutable_data()[i] = row;
        }
        return py::make_tuple(xs, ys);
    }

    // Fisheye pixels (u, v) of the eye's own half to their directions: an array of shape
    // u.shape + (3,). The lens model is inverted numerically (Gauss-Newton on the projection the
    // tables are built with, to a hundredth of a pixel's residual); NaN where it has no solution
    // (beyond the lens's fold, or outside what the model reaches).
    py::array FisheyeDirections(const py::object& u, const py::object& v, const std::string& eye) {
        const engine::Eye which = EyeOf(eye);
        const std::shared_ptr<const engine::Plan> plan = GeometryPlan();
        const auto [columns, rows] = Coordinates(u, v);
        std::vector<py::ssize_t> shape(columns.shape(), columns.shape() + columns.ndim());
        shape.push_back(3);
        py::array_t<double> out(shape);
        const FisheyeLens& lens = plan->Lens(which);
        for (py::ssize_t i = 0; i < columns.size(); ++i) {
            const Eigen::Vector3d d = InverseProjection(lens, columns.data()[i], rows.data()[i]);
            for (int k = 0; k < 3; ++k) {
                out.mutable_data()[3 * i + k] = d(k);
            }
        }
        return std::move(out);
    }

    // Reads the flag without the lock, so asking for it does not wait for a running frame; the
    // answer may be out of date by the time the caller uses it.
    bool Closed() const { return !open_; }

    void RequireOpen() const {
        if (Closed()) {
            RaiseValue("the Dewarper is closed");
        }
    }

    py::object OutputShape() const {
        // Known from the construction's arguments, also once closed.
        const stereo::FrameSize size = stereo::OutputSizeOfEyes(outputEye_.width, outputEye_.height, layout_);
        const py::tuple shape = py::make_tuple(size.height * 3 / 2, size.width);
        return layout_ == Layout::kSeparate ? py::object(py::make_tuple(shape, shape)) : py::object(shape);
    }

    // Every option, so that the repr builds the same Dewarper.
    std::string Repr() const {
        const stereo::ViewRotation& r = options_.rotation;
        const auto number = [](double value) { return py::repr(py::float_(value)).cast<std::string>(); };
        return "nuvrel.Dewarper(" + Quoted(CalibrationPath()) + ", " + std::to_string(width_) + ", " +
               std::to_string(height_) + ", layout='" + stereo::LayoutName(layout_) + "', outside='" +
               stereo::OutsideName(options_.outside) + "', swap_eyes=" + (options_.swapEyes ? "True" : "False") +
               ", rotate=(" + number(r.yaw) + ", " + number(r.pitch) + ", " + number(r.roll) + "), pixel_format='" +
               stereo::PixelFormatName(format_) + "', eye_size=(" + std::to_string(outputEye_.width) + ", " +
               std::to_string(outputEye_.height) + "), strict=" + (strict_ ? "True" : "False") + ")" +
               (Closed() ? " (closed)" : "");
    }

    // The path as given, as a str (os.fsdecode of a bytes path).
    py::object CalibrationPath() const { return DataText(calibration_.bytes); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    Layout LayoutOf() const { return layout_; }
    PixelFormat Format() const { return format_; }
    const DewarpOptions& Options() const { return options_; }
    bool Strict() const { return strict_; }
    py::tuple EyeSizeOf() const { return py::make_tuple(outputEye_.width, outputEye_.height); }

private:
    PathArgument calibration_;
    Layout layout_;
    PixelFormat format_;
    int width_ = 0;
    int height_ = 0;
    bool strict_ = false;
    DewarpOptions options_;
    stereo::EyeSize outputEye_;  // of the plan: the given eye_size, or the input eye's
    std::unique_ptr<stereo::StereoDewarper> dewarper_{new stereo::StereoDewarper};  // replaced in a fork child
    stereo::RigCalibration rigAtFork_;  // the calibration as read, for that child's new set-up
    bool setUpAgain_ = false;
    std::unique_ptr<std::mutex> frameLock_;  // held by a frame and by close(); replaced in a fork child
    std::atomic<bool> open_{false};          // set up and not yet closed
};

// The view direction that the lens projects onto source pixel (u, v): the inverse of
// ProjectThroughLens, found from an ideal equidistant lens's direction by Gauss-Newton steps on
// (latitude, longitude) with a numeric Jacobian. NaN when it does not converge.
Eigen::Vector3d InverseProjection(const FisheyeLens& lens, double u, double v) {
    // The start: the direction an ideal equidistant lens (theta = r / f) gives, as the view sees it.
    const double dx = (u - lens.cx) / lens.fx;
    const double dy = (v - lens.cy) / lens.fy;
    const double r = std::hypot(dx, dy);
    const Eigen::Vector3d camera = r > 0.0 ? Eigen::Vector3d(std::sin(r) * dx / r, std::sin(r) * dy / r, std::cos(r))
                                           : Eigen::Vector3d(0, 0, 1);
    const Eigen::Vector3d start = lens.rotation.transpose() * camera;
    double latitude = std::asin(std::clamp(start.y(), -1.0, 1.0));
    double longitude = std::atan2(start.z(), start.x());
    const auto residual = [&](double lat, double lon) {
        const SourcePoint p = ProjectThroughLens(lens, GridDirection(lat, lon));
        return Eigen::Vector2d(p.x - u, p.y - v);
    };
    constexpr double kStep = 1e-6;
    for (int iteration = 0; iteration < 60; ++iteration) {
        const Eigen::Vector2d r = residual(latitude, longitude);
        if (r.norm() < 1e-4) {
            return GridDirection(latitude, longitude);
        }
        Eigen::Matrix2d jacobian;
        jacobian.col(0) = (residual(latitude + kStep, longitude) - r) / kStep;
        jacobian.col(1) = (residual(latitude, longitude + kStep) - r) / kStep;
        const Eigen::Vector2d step = jacobian.inverse() * -r;
        if (!step.allFinite()) {
            break;
        }
        // At most a tenth of a radian a step, so that a far start cannot jump past the fold.
        const double largest = step.cwiseAbs().maxCoeff();
        const double scale = largest > 0.1 ? 0.1 / largest : 1.0;
        latitude += scale * step(0);
        longitude += scale * step(1);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return Eigen::Vector3d(nan, nan, nan);
}

void ResetAfterFork(Dewarper* dewarper) {
    dewarper->ResetAfterFork();
}

// One eye's coverage as Python sees it.
struct Coverage {
    // Its own kinds vector is emptied once Check has copied it, so the map is to be read from the
    // array below, while the numbers stay here.
    stereo::EyeCoverage figures;
    py::object kinds;
};

// What `nuvrel check` says about an accepted file.
struct Report {
    py::object path;
    py::list warnings;  // of nuvrel.CalibrationWarning
    py::dict values;    // the values as read: "left", "right" (by the file's keys), "imu"
    py::object coverage = py::none();
    py::object disparity = py::none();
};

// One value of a key as read: a number, or a tuple of its fields.
py::object KeyValue(const double* values, const CalibrationKey& key) {
    const int count = FieldCount(key.format);
    if (count == 1) {
        return py::float_(values[key.index]);
    }
    py::tuple fields(count);
    for (int i = 0; i < count; ++i) {
        fields[i] = py::float_(values[key.index + i]);
    }
    return std::move(fields);
}

// The key's name as the file spells it, without its colon.
std::string KeyName(const CalibrationKey& key) {
    std::string name = key.key;
    if (!name.empty() && name.back() == ':') {
        name.pop_back();
    }
    return name;
}

// The calibration's values as the reader stored them, named by the file's own keys: per camera
// "size" (the calibrated image size, shared by both sections), "focal_length", "principal_point",
// "pixel_aspect_ratio", "radial_distortion" (k1, k2, k3), "tangential_distortion", "position",
// "orientation"; for the [IMU] "time_offset_in_ms" and "orientation".
py::dict ValuesOf(const CalibrationValues& values) {
    py::dict result;
    const double* cameras[2] = {values.left, values.right};
    const char* names[2] = {"left", "right"};
    for (int eye = 0; eye < 2; ++eye) {
        py::dict camera;
        camera["size"] = py::make_tuple(values.size[0], values.size[1]);
        for (int k = kFocalLength; k < kCameraKeyCount; ++k) {
            camera[py::str(KeyName(kCameraKeys[k]))] = KeyValue(cameras[eye], kCameraKeys[k]);
        }
        result[names[eye]] = camera;
    }
    py::dict imu;
    imu[py::str(KeyName(kImuKeys[kTimeOffset]))] = py::float_(values.imuTimeOffset);
    imu[py::str(KeyName(kImuKeys[kImuOrientation]))] =
        py::make_tuple(values.imuOrientation[0], values.imuOrientation[1], values.imuOrientation[2]);
    result["imu"] = imu;
    return result;
}

Report Check(const py::object& pathObject, const py::object& size, bool swapEyes, const py::object& rotate,
             const py::object& eyeSize) {
    const PathArgument path = PathOf(pathObject, "path");
    DewarpOptions view;
    view.swapEyes = swapEyes;
    view.rotation = RotationOf(rotate);
    if (!eyeSize.is_none()) {
        if (size.is_none()) {
            RaiseValue("eye_size is the output eye of a frame size: give size=(width, height) as well");
        }
        const auto [eyeWidth, eyeHeight] = SizeArgument(eyeSize, "eye_size", "each output eye");
        view.eyeSize = stereo::EyeSize{eyeWidth, eyeHeight};
    }
    const std::string rotationProblem = stereo::ViewRotationProblem(view.rotation);
    if (!rotationProblem.empty()) {
        RaiseValue("rotation: " + rotationProblem);
    }
    int frameWidth = 0;
    int frameHeight = 0;
    if (!size.is_none()) {
        std::tie(frameWidth, frameHeight) = SizeArgument(size, "size", "the side-by-side frame");
        const std::string problem = stereo::StereoSizeProblem(frameWidth, frameHeight);
        if (!problem.empty()) {
            RaiseValue("size " + problem);
        }
    }
    stereo::SetUpError refusal;
    stereo::RigCalibration rig;
    if (!stereo::ReadRigCalibration(path.bytes, &rig, &refusal)) {
        RaiseSetUpError(refusal, path);
    }
    Report report;
    report.path = DataText(path.bytes);
    for (const Warning& warning : WarningsShown(path.bytes, rig.warnings)) {
        report.warnings.append(WarningObject(warning));
    }
    const CalibrationValues& values = rig.values;
    report.values = ValuesOf(values);
    if (size.is_none()) {
        return report;
    }
    Coverage eyes[2];
    std::string error;
    bool measured = false;
    WithoutGil([&] {
        measured = stereo::FrameCoverage(rig, frameWidth, frameHeight, view, &eyes[0].figures,
                                         &eyes[1].figures, &error);
    });
    if (!measured) {
        // A size or a view option the layer cannot plan (an odd eye_size ...), in its words.
        RaiseValue(error);
    }
    // In rows of the output eye, as `nuvrel check --size` gives it.
    py::list disparity;
    for (const stereo::DisparitySpot& spot : stereo::DisparityTable(values, view.rotation, eyes[0].figures.height)) {
        py::dict row;
        row["place"] = spot.name;
        row["across"] = spot.across;
        row["down"] = spot.down;
        row["at_1_m"] = spot.atOneMetre;
        row["at_3_m"] = spot.atThreeMetres;
        disparity.append(row);
    }
    report.disparity = disparity;

    for (Coverage& eye : eyes) {
        py::array_t<std::uint8_t> kinds({static_cast<py::ssize_t>(eye.figures.height),
                                         static_cast<py::ssize_t>(eye.figures.width)});
        std::copy(eye.figures.kinds.begin(), eye.figures.kinds.end(), kinds.mutable_data());
        kinds.attr("setflags")(py::arg("write") = false);
        eye.kinds = std::move(kinds);
        std::vector<std::uint8_t>().swap(eye.figures.kinds);
    }
    report.coverage = py::make_tuple(eyes[0], eyes[1]);
    return report;
}

// ---- The tool's commands, run in this process ----

#ifdef NUVREL_PYTHON_COMMANDS

// What a command printed on a standard stream, passed on to the stream as it comes and kept.
// While the command runs, the descriptor is a pipe that a thread of its own reads; so whatever
// else writes there meanwhile (another Python thread) is passed on and kept as well.
class StreamTee {
public:
    explicit StreamTee(int descriptor) : descriptor_(descriptor) {
        std::fflush(descriptor == STDOUT_FILENO ? stdout : stderr);
        int ends[2];
        saved_ = ::dup(descriptor);
        if (saved_ < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
            return;  // nothing is kept; the command writes where it always does
        }
        ::dup2(ends[1], descriptor);
        ::close(ends[1]);
        reading_ = ends[0];
        reader_ = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t count = ::read(reading_, buffer, sizeof buffer);
                if (count < 0 && errno == EINTR) {
                    continue;
                }
                if (count <= 0) {
                    break;
                }
                for (ssize_t done = 0; done < count;) {
                    const ssize_t written = ::write(saved_, buffer + done, static_cast<std::size_t>(count - done));
                    if (written < 0 && errno == EINTR) {
                        continue;
                    }
                    if (written <= 0) {
                        break;
                    }
                    done += written;
                }
                kept_.append(buffer, static_cast<std::size_t>(count));
            }
        });
    }

    // The stream's own descriptor back; what the command wrote.
    std::string Finish() {
        std::fflush(descriptor_ == STDOUT_FILENO ? stdout : stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, descriptor_);  // closes the pipe's last writing end: the reader sees its end
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        if (reading_ >= 0) {
            ::close(reading_);
        }
        if (saved_ >= 0) {
            ::close(saved_);
        }
        saved_ = reading_ = -1;
        return std::move(kept_);
    }

    ~StreamTee() { Finish(); }
    StreamTee(const StreamTee&) = delete;
    StreamTee& operator=(const StreamTee&) = delete;

private:
    int descriptor_;
    int saved_ = -1;
    int reading_ = -1;
    std::thread reader_;
    std::string kept_;
};

// The progress callable of a job, called on the job's thread with the GIL. Its first exception
// is kept (and raised when the job has ended); after it the callable is not called again.
struct ProgressCall {
    py::object callable;
    PyObject* failure[3] = {nullptr, nullptr, nullptr};
    long long done = 0;
    long long total = 0;
};

void TellProgress(void* context, long long done, long long total) {
    ProgressCall& call = *static_cast<ProgressCall*>(context);
    call.done = done;
    call.total = total;
    if (call.callable.is_none() || call.failure[0] != nullptr) {
        return;
    }
    if (InterpreterFinalizing()) {
        ParkForever();
    }
    PyGILState_STATE state;
    try {
        state = PyGILState_Ensure();
    } catch (abi::__forced_unwind&) {
        ParkForever();
    }
    PyObject* result = PyObject_CallFunction(call.callable.ptr(), "LL", done, total);
    if (result == nullptr) {
        PyErr_Fetch(&call.failure[0], &call.failure[1], &call.failure[2]);
    }
    Py_XDECREF(result);
    PyGILState_Release(state);
}

// `nuvrel COMMAND ARGS...` (dewarp or import) run here, with the GIL released: (status, what it
// printed on standard output, on standard error, frames done, frames in all). The job handles
// SIGINT, SIGTERM and SIGHUP as the tool does (the output finished with the frames done); once it
// has ended, such a signal is delivered again to this process, so that Ctrl-C raises
// KeyboardInterrupt here as anywhere in Python.
py::tuple RunCommand(const std::string& command, const std::vector<std::string>& args, const py::object& progress) {
    int (*run)(const std::vector<std::string>&) = nullptr;
    if (command == "dewarp") {
        run = tool::RunDewarp;
    } else if (command == "import") {
        run = tool::RunImport;
    } else {
        RaiseValue("no command '" + command + "'");
    }
    ProgressCall call;
    call.callable = progress;
    int status = 0;
    std::string output;
    std::string messages;
    WithoutGil([&] {
        tool::WatchProgress(TellProgress, &call);
        StreamTee out(STDOUT_FILENO);
        StreamTee err(STDERR_FILENO);
        status = run(args);
        messages = err.Finish();
        output = out.Finish();
        tool::WatchProgress(nullptr, nullptr);
    });
    // The job's set-up lines, to the `nuvrel` logger as a Dewarper's.
    FlushLogLines();
    if (call.failure[0] != nullptr) {
        PyErr_Restore(call.failure[0], call.failure[1], call.failure[2]);
        throw py::error_already_set();
    }
    if (status > 128 && status < 128 + 32) {
        // The job ended early on a signal and finished its output: now the signal's usual effect.
        const int signal = status - 128;
        if (signal == SIGINT) {
            PyErr_SetInterrupt();
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
        } else {
            ::raise(signal);
        }
    }
    return py::make_tuple(status, DecodedText(output, "backslashreplace"), DecodedText(messages, "backslashreplace"),
                          call.done, call.total);
}


// ---- Video frames in and out, through the tool's video source and sink ----

class VideoWriter;

// The decoded stereo frames of a media file, in order, as the tool's dewarp job reads them: each a
// packed side-by-side NV21 frame (height * 3 // 2, width) and its presentation time in seconds
// (from 0, as the tool's output has it). Damage is read past and counted (damage_report), or with
// stop_on_damage ends the frames with a RuntimeError. A writer() made before the first frame is
// read carries the file's audio, subtitles and metadata into its output; without one they are not
// read at all.
class VideoReader {
public:
    VideoReader(const py::object& path, bool stopOnDamage) : path_(PathOf(path, "path")) {
        tool::VideoInputOptions options;
        options.stopOnDamage = stopOnDamage;
        // FFmpeg's and the encoders' own notes stay hidden, as in the tool without --verbose.
        tool::ShowVideoLibraryLog(false);
        std::string error;
        bool video = false;
        WithoutGil([&] {
            // Read as a video where the tool reads it as one (not a text file a weak guess takes).
            video = tool::IsVideoInput(path_.bytes);
            if (video) {
                source_ = tool::OpenVideoSource(path_.bytes, options, &error);
            }
        });
        if (!video) {
            RaiseValue(path_.bytes + " is not a video FFmpeg reads");
        }
        if (!source_) {
            RaiseValue(error);
        }
        // 8-bit NV21 frames, whatever the file's depth (a 10-bit video brought to 8 bits, as the
        // tool's --bit-depth 8 does, and said once).
        WithoutGil([&] { tool::PrepareVideoFrames(*source_, false); });
        if (!tool::SourceTimeBase(*source_, &timeBase_[0], &timeBase_[1]) || timeBase_[1] == 0) {
            timeBase_[0] = 0;
            timeBase_[1] = 1;
        }
    }

    py::tuple Next() {
        if (!source_) {
            RaiseValue("the reader is closed");
        }
        if (!started_) {
            started_ = true;
            if (!writing_) {
                tool::LeaveOutCarriedStreams(*source_);
            }
        }
        const tool::StereoGeometry& geometry = source_->Geometry();
        py::array_t<std::uint8_t> frame({static_cast<py::ssize_t>(geometry.frameHeight) * 3 / 2,
                                         static_cast<py::ssize_t>(geometry.frameWidth)});
        std::uint8_t* bytes = frame.mutable_data();
        tool::ReadOutcome outcome = tool::ReadOutcome::kEnd;
        std::string error;
        WithoutGil([&] { outcome = source_->Read(bytes, &last_, &error); });
        switch (outcome) {
            case tool::ReadOutcome::kFrame:
                ++frames_;
                return py::make_tuple(frame, Seconds(last_.timestamp));
            case tool::ReadOutcome::kEnd:
                throw py::stop_iteration();
            case tool::ReadOutcome::kDamaged:
            case tool::ReadOutcome::kFailed:
                break;
        }
        throw std::runtime_error(error);
    }

    double Seconds(std::int64_t timestamp) const {
        return static_cast<double>(timestamp) * timeBase_[0] / timeBase_[1];
    }

    void Close() {
        if (writers_ > 0) {
            RaiseValue("close the reader's writer first: it carries the reader's other streams");
        }
        source_.reset();
    }

    tool::FrameSource& Source() {
        if (!source_) {
            RaiseValue("the reader is closed");
        }
        return *source_;
    }

    const tool::FrameTime& LastTime() const { return last_; }
    bool Started() const { return started_; }
    void Writing(int change) {
        writers_ += change;
        writing_ = writing_ || change > 0;
    }
    long long FrameCount() const { return source_ ? source_->FrameCount() : 0; }
    int Width() { return Source().Geometry().frameWidth; }
    int Height() { return Source().Geometry().frameHeight; }
    long long FramesRead() const { return frames_; }
    py::tuple TimeBase() const { return py::make_tuple(timeBase_[0], timeBase_[1]); }
    std::string DamageReport() const { return source_ ? source_->DamageReport() : std::string(); }
    py::object PathText() const { return DataText(path_.bytes); }
    bool Closed() const { return !source_; }

private:
    PathArgument path_;
    std::unique_ptr<tool::FrameSource> source_;
    int timeBase_[2] = {0, 1};
    tool::FrameTime last_;
    long long frames_ = 0;
    bool started_ = false;
    bool writing_ = false;
    int writers_ = 0;
};

// The tool's VR180 video output for the frames of a reader: the reader's frame rate, time base,
// colours, audio and subtitle streams, chapters and tags, the stereo and spherical metadata. Each
// write() takes the two eyes' packed NV21 images, (height * 3 // 2, width // 2) each, as a Dewarper
// with layout="separate" gives them, at the time of the frame the reader read last (or a time in
// seconds). Written under a temporary name and renamed by close(); one dropped unclosed leaves
// nothing.
class VideoWriter {
public:
    VideoWriter(VideoReader& reader, const py::object& reference, const py::object& path, const std::string& layout,
                const py::object& codec, const py::object& crf, const py::object& preset, const py::object& bitrate,
                bool vrMetadata)
        : reader_(reader), readerObject_(reference), path_(PathOf(path, "path")) {
        if (reader.Started()) {
            RaiseValue("a writer is made before the reader's first frame, so that it carries the file's other streams");
        }
        tool::VideoOptions options;
        options.layout = ParseOption<Layout>(layout, "layout", stereo::ParseLayout, "'sbs' or 'tb'");
        if (options.layout == Layout::kSeparate) {
            RaiseValue("layout must be 'sbs' or 'tb' for a video: it holds both eyes");
        }
        if (!codec.is_none()) {
            options.codec = py::str(codec).cast<std::string>();
            options.codecGiven = true;
        }
        if (!crf.is_none()) {
            options.crf = py::str(crf).cast<std::string>();
            options.crfGiven = true;
        }
        if (!preset.is_none()) {
            options.preset = py::str(preset).cast<std::string>();
            options.presetGiven = true;
        }
        if (!bitrate.is_none()) {
            options.bitrate = IntArgument(bitrate, "bitrate");
        }
        options.vrMetadata = vrMetadata;
        std::string error;
        if (!tool::CheckVideoOutput(path_.bytes, options, &error)) {
            RaiseValue(error);
        }
        tool::FrameSource& source = reader.Source();
        WithoutGil([&] { sink_ = tool::OpenVideoSink(path_.bytes, source, options, &error); });
        if (!sink_) {
            throw std::runtime_error(error);
        }
        eyeWidth_ = source.Geometry().EyeWidth();
        height_ = source.Geometry().frameHeight;
        reader.Writing(1);
    }

    ~VideoWriter() {
        if (sink_) {
            reader_.Writing(-1);
        }
    }

    void Write(const py::object& eyes, const py::object& time) {
        if (!sink_) {
            RaiseValue("the writer is closed");
        }
        if (!(py::isinstance<py::tuple>(eyes) || py::isinstance<py::list>(eyes)) || py::len(eyes) != 2) {
            RaiseType("write() takes the pair (left, right) of the eyes' NV21 images, not " + TypeName(eyes));
        }
        std::vector<py::array> keep;
        const py::sequence pair = py::reinterpret_borrow<py::sequence>(eyes);
        std::uint8_t* planes[2] = {};
        for (int eye = 0; eye < 2; ++eye) {
            const FrameRole role{eye == 0 ? "left" : "right", PixelFormat::kNV21, eyeWidth_, height_, false};
            py::array array = PlaneArray(pair[eye], role.what, static_cast<py::ssize_t>(height_) * 3 / 2, eyeWidth_,
                                         role);
            array = py::module_::import("numpy").attr("ascontiguousarray")(array);
            planes[eye] = FirstByte(array);
            keep.push_back(std::move(array));
        }
        tool::FrameTime when = reader_.LastTime();
        if (!time.is_none()) {
            const double seconds = time.cast<double>();
            const py::tuple base = reader_.TimeBase();
            when.timestamp = static_cast<std::int64_t>(std::llround(seconds * base[1].cast<double>() /
                                                                    base[0].cast<double>()));
        }
        bool written = false;
        std::string error;
        WithoutGil([&] { written = sink_->Write(planes[0], planes[1], when, &error); });
        if (!written) {
            throw std::runtime_error(error);
        }
    }

    void Close() {
        if (!sink_) {
            return;
        }
        bool finished = false;
        std::string error;
        WithoutGil([&] { finished = sink_->Finish(&error); });
        sink_.reset();
        reader_.Writing(-1);
        if (!finished) {
            throw std::runtime_error(error);
        }
    }

    bool Closed() const { return !sink_; }

private:
    VideoReader& reader_;
    py::object readerObject_;  // keeps the reader alive while the writer is
    PathArgument path_;
    std::unique_ptr<tool::FrameSink> sink_;
    int eyeWidth_ = 0;
    int height_ = 0;
};
#endif  // NUVREL_PYTHON_COMMANDS

// Set-up's look at a calibration's warnings, for a job that reads one (convert): OSError or
// CalibrationError as for a Dewarper, each warning shown with warnings.warn, or refused under strict.
void LookAtCalibration(const py::object& calibration, bool strict) {
    const PathArgument path = PathOf(calibration, "calibration");
    stereo::SetUpError error;
    stereo::RigCalibration rig;
    if (!stereo::ReadRigCalibration(path.bytes, &rig, &error)) {
        RaiseSetUpError(error, path);
    }
    ShowWarnings(path, rig.warnings, strict);
}

}  // namespace
}  // namespace nuvrel::python

using nuvrel::python::CalibrationFailure;
using nuvrel::python::Coverage;
using nuvrel::python::Dewarper;
using nuvrel::python::Report;

PYBIND11_MODULE(_nuvrel, m) {
    // Each docstring starts with its signature line and "--", which CPython reads as the
    // callable's __text_signature__: inspect.signature() and help() show the real parameters.
    py::options options;
    options.disable_function_signatures();

    m.doc() =
        "Stereo fisheye frames to 180 x 180 degree latitude/longitude (VR180) views, with numpy arrays.\n"
        "\n"
        "Dewarper sets up libnuvrel for one calibration and frame size and dewarps frames;\n"
        "check reads a calibration file as set-up does and says what it thinks of it.";
    m.attr("__version__") = NUVREL_VERSION;

    // The library's set-up lines go to the `nuvrel` logger, not to the process's standard error.
    nuvrel::RouteLog(nuvrel::python::KeepLogLine);
    // A fork child resets the Dewarpers' locks (the parent's other threads are not in it).
    static bool forkHandlers = false;
    if (!forkHandlers) {
        forkHandlers = ::pthread_atfork(nuvrel::python::BeforeFork, nuvrel::python::AfterForkInParent,
                                        nuvrel::python::AfterForkInChild) == 0;
    }

    const py::object error = py::exception<CalibrationFailure>(m, "CalibrationError", PyExc_ValueError);
    error.attr("__doc__") =
        "A calibration file that set-up rejects. str() is the explanation `nuvrel check` prints after\n"
        "'rejected: ': 'FILE:LINE: reason' and the line itself (the reason alone when no one line is at\n"
        "fault). Attributes: path, line (1-based, 0 when no one line is), line_text (the line as read,\n"
        "its bytes kept as os.fsdecode keeps them), reason; all None on one made by hand.";
    for (const char* name : {"path", "line", "line_text", "reason"}) {
        error.attr(name) = py::none();
    }
    nuvrel::python::calibrationErrorType = error.inc_ref();

    const py::object warning = py::reinterpret_steal<py::object>(
        PyErr_NewException("nuvrel.CalibrationWarning", PyExc_UserWarning, nullptr));
    warning.attr("__doc__") =
        "What set-up accepts in a calibration file but is probably wrong. A Dewarper shows each one\n"
        "with warnings.warn (this category) when it opens, or refuses the file under strict=True;\n"
        "check() returns them. str() is the warning as `nuvrel check` prints it; line is 1-based (0\n"
        "when the warning is about the whole file), text the message, line_text the line as read;\n"
        "all None on one made by hand.";
    for (const char* name : {"line", "text", "line_text"}) {
        warning.attr(name) = py::none();
    }
    m.attr("CalibrationWarning") = warning;
    nuvrel::python::calibrationWarningType = warning.inc_ref();

    py::register_exception_translator([](std::exception_ptr pending) {
        try {
            if (pending) {
                std::rethrow_exception(pending);
            }
        } catch (const CalibrationFailure& failure) {
            using nuvrel::python::DataText;
            using nuvrel::python::ShownText;
            const py::handle type = nuvrel::python::calibrationErrorType;
            const py::object exception = py::reinterpret_borrow<py::object>(type)(ShownText(failure.message));
            exception.attr("path") = DataText(failure.path);
            exception.attr("line") = failure.line;
            exception.attr("line_text") = DataText(failure.lineText);
            exception.attr("reason") = ShownText(failure.reason);
            PyErr_SetObject(type.ptr(), exception.ptr());
        }
    });

    py::class_<Dewarper>(m, "Dewarper",
                         "libnuvrel set up for one calibration and side-by-side frame size.\n"
                         "\n"
                         "Dewarper(calibration, width, height, *, layout='sbs', outside='edge', swap_eyes=False,\n"
                         "         rotate=(0, 0, 0), pixel_format='nv21', eye_size=None, strict=False)\n"
                         "\n"
                         "calibration   the rig's calibration file (str, bytes or os.PathLike)\n"
                         "width, height the input frame's size, both eyes side by side: width a multiple of 4,\n"
                         "              height even\n"
                         "layout        'sbs' both eyes side by side (width x height), 'tb' left eye above the\n"
                         "              right (width/2 x 2*height), 'separate' each eye an output of its own\n"
                         "              (width/2 x height)\n"
                         "outside       where a view looks past the fisheye image: 'edge' (the image's border\n"
                         "              stretched, the library's own output) or 'black' (video black)\n"
                         "swap_eyes     the input's left half holds the right eye's image\n"
                         "rotate        (yaw, pitch, roll) in degrees, one turn of the view for both eyes\n"
                         "pixel_format  'nv21', 'nv12' or 'i420', of the input frames and the outputs\n"
                         "eye_size      (width, height) of each output eye, both even (the view stays 180 x 180\n"
                         "              degrees); None: the input eye's size, width/2 x height\n"
                         "strict        refuse a calibration that draws a warning (CalibrationError); without\n"
                         "              it each warning is shown with warnings.warn (nuvrel.CalibrationWarning)\n"
                         "\n"
                         "Set-up happens here; close() (or the end of a with block) gives it back. Any number\n"
                         "of Dewarpers may be open at once, on any threads. A Dewarper dropped without close()\n"
                         "is closed with a ResourceWarning, as a file is.\n"
                         "Raises OSError for a file that cannot be opened, CalibrationError for one that is\n"
                         "rejected, ValueError for a size or option that cannot be used, OverflowError for a\n"
                         "size beyond 32 bits, MemoryError when the tables do not fit in memory.")
        .def(py::init<const py::object&, const py::object&, const py::object&, const std::string&,
                      const std::string&, bool, const py::object&, const std::string&, const py::object&, bool>(),
             py::arg("calibration"), py::arg("width"), py::arg("height"), py::kw_only(), py::arg("layout") = "sbs",
             py::arg("outside") = "edge", py::arg("swap_eyes") = false,
             py::arg("rotate") = py::make_tuple(0, 0, 0), py::arg("pixel_format") = "nv21",
             py::arg("eye_size") = py::none(), py::arg("strict") = false,
             "__init__(self, /, calibration, width, height, *, layout='sbs', outside='edge', swap_eyes=False, "
             "rotate=(0, 0, 0), pixel_format='nv21', eye_size=None, strict=False)\n--\n\n"
             "Sets up for frames of width x height (see the class's help).")
        .def("dewarp", &Dewarper::Dewarp, py::arg("frame"), py::arg("out") = py::none(),
             "dewarp(self, /, frame, out=None)\n"
             "--\n"
             "\n"
             "Dewarps one frame and returns the output: a uint8 array of output_shape, or for layout\n"
             "'separate' a tuple (left eye, right eye) of such arrays.\n"
             "\n"
             "frame  a uint8 array of shape (height * 3 // 2, width): the luma rows, then the chroma\n"
             "       rows (for I420 the U rows, then the V rows, two to an array row; such an array\n"
             "       must be C-contiguous), or a tuple of planes: (Y, VU) for NV21, (Y, UV) for NV12,\n"
             "       (Y, U, V) for I420. Rows may lie any number of bytes apart (a crop of a larger\n"
             "       buffer, a flipped view): the frame is read where it lies, not copied, unless the\n"
             "       samples of a row are not next to each other. Any object with the buffer protocol\n"
             "       (bytes, bytearray, memoryview) of the frame's byte count is read as numpy's\n"
             "       frombuffer reads it.\n"
             "out    where to write the output instead of a new array: an array of output_shape (or a\n"
             "       tuple of planes), for 'separate' a pair of them; writable, its rows contiguous.\n"
             "       Returned as given; nothing is allocated.\n"
             "\n"
             "The GIL is released during the frame. Raises TypeError or ValueError for a frame or out\n"
             "of the wrong kind, ValueError once the Dewarper is closed.")
        .def("maps", &Dewarper::Maps,
             "maps(self, /)\n--\n\n"
             "Each eye's geometry as OpenCV remap maps: ((left_x, left_y), (right_x, right_y)), float32\n"
             "arrays of the output eye's size (eye height, eye width) holding, for each output pixel, the\n"
             "column and the row to sample in that eye's own half of the input (its left half for the\n"
             "left eye, the right half when swap_eyes). cv2.remap(half_luma, map_x, map_y,\n"
             "cv2.INTER_LINEAR) gives the eye's luma within a grey level of dewarp() on smooth\n"
             "pictures (OpenCV keeps 5 fractional bits of a position, the library 10); the library\n"
             "takes each 2x2 block's chroma pair at the block's first position, without blending.\n"
             "Where outside='black' the frame is painted black over these positions.")
        .def("direction", &Dewarper::Directions, py::arg("x"), py::arg("y"), py::arg("eye") = "left",
             "direction(self, /, x, y, eye='left')\n--\n\n"
             "The directions output pixels (x, y) of an eye's view look along: unit vectors, an array of\n"
             "shape x.shape + (3,), in the eye's view frame (x right, y down, z forward at the view's\n"
             "centre; the calibrated orientation and rotate taken out). x, y: columns and rows, numbers\n"
             "or arrays (broadcast), fractions allowed.")
        .def("pixel", &Dewarper::Pixels, py::arg("direction"), py::arg("eye") = "left",
             "pixel(self, /, direction, eye='left')\n--\n\n"
             "The output pixels (x, y) that look along directions (an array of shape (..., 3), any\n"
             "length): the inverse of direction(). A direction beyond the view's 180 degrees gives a\n"
             "pixel outside 0 .. size - 1 (continuing from the nearer edge); one of length 0 NaN.")
        .def("fisheye_direction", &Dewarper::FisheyeDirections, py::arg("u"), py::arg("v"), py::arg("eye") = "left",
             "fisheye_direction(self, /, u, v, eye='left')\n--\n\n"
             "The directions (in the view frame, as direction() gives them) that the eye's lens\n"
             "projects onto fisheye pixels (u, v) of the eye's own half of the input (the positions\n"
             "maps() holds): the lens model inverted numerically, NaN where it has no solution.")
        .def("close", &Dewarper::Close,
             "close(self, /)\n--\n\n"
             "Tears the set-up down, so that another Dewarper can be opened. Closing twice is fine.")
        .def("__enter__", [](py::object self) { return self; }, "__enter__(self, /)\n--\n\n")
        .def(
            "__exit__",
            [](Dewarper& self, const py::object&, const py::object&, const py::object&) {
                self.Close();
                return false;
            },
            "__exit__(self, exc_type, exc, traceback, /)\n--\n\nCloses the Dewarper.")
        .def("__repr__", &Dewarper::Repr, "__repr__(self, /)\n--\n\n")
        .def_property_readonly("closed", &Dewarper::Closed, "True once close() has run.")
        .def_property_readonly("calibration", &Dewarper::CalibrationPath,
                               "The calibration file's path, as a str (os.fsdecode of a bytes path).")
        .def_property_readonly("width", &Dewarper::Width, "The input frame's width, both eyes.")
        .def_property_readonly("height", &Dewarper::Height, "The input frame's height.")
        .def_property_readonly(
            "layout", [](const Dewarper& self) { return std::string(nuvrel::stereo::LayoutName(self.LayoutOf())); },
            "'sbs', 'tb' or 'separate'.")
        .def_property_readonly(
            "pixel_format",
            [](const Dewarper& self) { return std::string(nuvrel::stereo::PixelFormatName(self.Format())); },
            "'nv21', 'nv12' or 'i420'.")
        .def_property_readonly(
            "outside",
            [](const Dewarper& self) { return std::string(nuvrel::stereo::OutsideName(self.Options().outside)); },
            "'edge' or 'black'.")
        .def_property_readonly(
            "swap_eyes", [](const Dewarper& self) { return self.Options().swapEyes; },
            "Whether the input's left half holds the right eye.")
        .def_property_readonly(
            "rotate",
            [](const Dewarper& self) {
                const nuvrel::stereo::ViewRotation& r = self.Options().rotation;
                return py::make_tuple(r.yaw, r.pitch, r.roll);
            },
            "(yaw, pitch, roll) in degrees.")
        .def_property_readonly("strict", &Dewarper::Strict, "Whether a calibration warning refuses the file.")
        .def_property_readonly("eye_size", &Dewarper::EyeSizeOf, "(width, height) of each output eye.")
        .def_property_readonly("output_shape", &Dewarper::OutputShape,
                               "The shape of an output array, for 'separate' a pair of them.");

    py::class_<Coverage> coverage(m, "EyeCoverage",
                                  "What one eye's 180 x 180 degree view gets from its lens at a frame size.\n"
                                  "Shares are 0 to 1, angles in degrees. kinds is a read-only (height, width) uint8\n"
                                  "array: INSIDE where the view sees the image, OUTSIDE where it looks past it,\n"
                                  "FOLDED where it is inside but beyond the lens's fold (the image repeats).");
    coverage.attr("INSIDE") = static_cast<int>(nuvrel::stereo::EyeCoverage::kInside);
    coverage.attr("OUTSIDE") = static_cast<int>(nuvrel::stereo::EyeCoverage::kOutside);
    coverage.attr("FOLDED") = static_cast<int>(nuvrel::stereo::EyeCoverage::kFolded);
    coverage
        .def_property_readonly("width", [](const Coverage& c) { return c.figures.width; }, "Of the eye's view.")
        .def_property_readonly("height", [](const Coverage& c) { return c.figures.height; }, "Of the eye's view.")
        .def_property_readonly("inside_share", [](const Coverage& c) { return c.figures.insideShare; },
                               "Share of the view whose source point lies inside the image.")
        .def_property_readonly("folded_share", [](const Coverage& c) { return c.figures.foldedShare; },
                               "Share of the view inside the image but beyond the lens's fold.")
        .def_property_readonly("reach_left", [](const Coverage& c) { return c.figures.reachLeft; },
                               "Degrees from the view's centre to the last pixel inside the image, leftwards.")
        .def_property_readonly("reach_right", [](const Coverage& c) { return c.figures.reachRight; })
        .def_property_readonly("reach_up", [](const Coverage& c) { return c.figures.reachUp; })
        .def_property_readonly("reach_down", [](const Coverage& c) { return c.figures.reachDown; })
        .def_property_readonly(
            "fold_degrees",
            [](const Coverage& c) -> py::object {
                return c.figures.foldDegrees < 0.0 ? py::none() : py::object(py::float_(c.figures.foldDegrees));
            },
            "Off-axis angle where the lens's radial polynomial stops increasing, None when it never does.")
        .def_property_readonly("view_degrees", [](const Coverage& c) { return c.figures.viewDegrees; },
                               "The largest off-axis angle of the view (90 plus its tilt).")
        .def_property_readonly("lens_pixels_per_degree_at_axis",
                               [](const Coverage& c) { return c.figures.lensPixelsPerDegreeAtAxis; })
        .def_property_readonly("lens_pixels_per_degree_at_90",
                               [](const Coverage& c) { return c.figures.lensPixelsPerDegreeAt90; })
        .def_property_readonly("kinds", [](const Coverage& c) { return c.kinds; })
        .def(
            "__repr__",
            [](const Coverage& c) {
                const auto number = [](double value) { return py::repr(py::float_(value)).cast<std::string>(); };
                const py::object fold = c.figures.foldDegrees < 0.0 ? py::object(py::none())
                                                                    : py::object(py::float_(c.figures.foldDegrees));
                return "nuvrel.EyeCoverage(width=" + std::to_string(c.figures.width) +
                       ", height=" + std::to_string(c.figures.height) + ", inside_share=" +
                       number(c.figures.insideShare) + ", folded_share=" + number(c.figures.foldedShare) +
                       ", reach_left=" + number(c.figures.reachLeft) + ", reach_right=" +
                       number(c.figures.reachRight) + ", reach_up=" + number(c.figures.reachUp) +
                       ", reach_down=" + number(c.figures.reachDown) + ", fold_degrees=" +
                       py::repr(fold).cast<std::string>() + ", view_degrees=" + number(c.figures.viewDegrees) + ")";
            },
            "__repr__(self, /)\n--\n\n");

    py::class_<Report>(m, "CheckReport",
                       "What check() found in an accepted calibration file: its warnings (a list of\n"
                       "CalibrationWarning) and, when a frame size was given, the coverage of each eye's\n"
                       "view as (left, right).")
        .def_readonly("path", &Report::path)
        .def_readonly("warnings", &Report::warnings)
        .def_readonly("coverage", &Report::coverage)
        .def_readonly("values", &Report::values,
                      "The values as read, by the file's keys: {'left': {...}, 'right': {...}, 'imu': {...}}.")
        .def_readonly("disparity", &Report::disparity,
                      "With a size: the vertical disparity table `nuvrel check --size` prints, a list of\n"
                      "{'place', 'across', 'down', 'at_1_m', 'at_3_m'}: the left view's row minus the right\n"
                      "view's, in output rows, for a point 1 m and 3 m away at that place of the view.")
        .def(
            "__repr__",
            [](const Report& r) {
                return "nuvrel.CheckReport(path=" + py::repr(r.path).cast<std::string>() +
                       ", warnings=" + py::repr(r.warnings).cast<std::string>() +
                       ", coverage=" + py::repr(r.coverage).cast<std::string>() +
                       ", values=" + py::repr(r.values).cast<std::string>() +
                       ", disparity=" + py::repr(r.disparity).cast<std::string>() + ")";
            },
            "__repr__(self, /)\n--\n\n");

#ifdef NUVREL_PYTHON_COMMANDS
    // Whether the tool's video support (FFmpeg) is linked in: frames(), writer() and convert() of
    // videos need it.
    m.attr("_video_built_in") = nuvrel::tool::VideoSupportBuiltIn();
    m.def("_run_command", &nuvrel::python::RunCommand, py::arg("command"), py::arg("args"), py::arg("progress"),
          "_run_command(command, args, progress)\n--\n\n"
          "Runs `nuvrel COMMAND ARGS...` in this process (nuvrel.convert and nuvrel.import_calibration do):\n"
          "(status, standard output, standard error, frames done, frames in all).");
#endif
#ifdef NUVREL_PYTHON_COMMANDS
    py::class_<nuvrel::python::VideoReader>(
        m, "VideoReader",
        "The decoded stereo frames of a media file, as `nuvrel dewarp` reads them (made by frames()).\n"
        "Iterating gives (frame, seconds): a packed side-by-side NV21 uint8 array of shape\n"
        "(height * 3 // 2, width) and its presentation time from 0. Damage is read past and counted\n"
        "(damage_report), or with stop_on_damage ends the frames with RuntimeError. writer(), made\n"
        "before the first frame is read, gives a tagged VR180 output that carries the file's audio,\n"
        "subtitles and metadata; without one those are not read.")
        .def("__iter__", [](py::object self) { return self; }, "__iter__(self, /)\n--\n\n")
        .def("__next__", &nuvrel::python::VideoReader::Next, "__next__(self, /)\n--\n\n")
        .def("close", &nuvrel::python::VideoReader::Close, "close(self, /)\n--\n\nCloses the file.")
        .def("__enter__", [](py::object self) { return self; }, "__enter__(self, /)\n--\n\n")
        .def(
            "__exit__",
            [](nuvrel::python::VideoReader& self, const py::object&, const py::object&, const py::object&) {
                self.Close();
                return false;
            },
            "__exit__(self, exc_type, exc, traceback, /)\n--\n\nCloses the file.")
        .def(
            "writer",
            [](py::object self, const py::object& path, const std::string& layout, const py::object& codec,
               const py::object& crf, const py::object& preset, const py::object& bitrate, bool vrMetadata) {
                return std::make_unique<nuvrel::python::VideoWriter>(self.cast<nuvrel::python::VideoReader&>(), self,
                                                                     path, layout, codec, crf, preset, bitrate,
                                                                     vrMetadata);
            },
            py::arg("path"), py::kw_only(), py::arg("layout") = "sbs", py::arg("codec") = py::none(),
            py::arg("crf") = py::none(), py::arg("preset") = py::none(), py::arg("bitrate") = py::none(),
            py::arg("vr_metadata") = true,
            "writer(self, /, path, *, layout='sbs', codec=None, crf=None, preset=None, bitrate=None, "
            "vr_metadata=True)\n--\n\n"
            "A VR180 video output for this file's frames, as `nuvrel dewarp` writes it (the options are\n"
            "its --codec, --crf, --preset, --bitrate in bits per second, --no-vr-metadata).")
        .def(
            "__repr__",
            [](nuvrel::python::VideoReader& self) {
                const std::string path = py::repr(self.PathText()).cast<std::string>();
                if (self.Closed()) {
                    return "nuvrel.frames(" + path + ") (closed)";
                }
                return "nuvrel.frames(" + path + ") (" + std::to_string(self.Width()) + "x" +
                       std::to_string(self.Height()) + ", " + std::to_string(self.FramesRead()) + " of " +
                       std::to_string(self.FrameCount()) + " frames read)";
            },
            "__repr__(self, /)\n--\n\n")
        .def_property_readonly("path", &nuvrel::python::VideoReader::PathText)
        .def_property_readonly("width", &nuvrel::python::VideoReader::Width, "The frame's width, both eyes.")
        .def_property_readonly("height", &nuvrel::python::VideoReader::Height)
        .def_property_readonly("frame_count", &nuvrel::python::VideoReader::FrameCount,
                               "Frames the file says it has, 0 when it does not say.")
        .def_property_readonly("frames_read", &nuvrel::python::VideoReader::FramesRead)
        .def_property_readonly("time_base", &nuvrel::python::VideoReader::TimeBase,
                               "(numerator, denominator) of the frames' time stamps.")
        .def_property_readonly("damage_report", &nuvrel::python::VideoReader::DamageReport,
                               "What damage was read past, '' when none.")
        .def_property_readonly("closed", &nuvrel::python::VideoReader::Closed);

    py::class_<nuvrel::python::VideoWriter>(
        m, "VideoWriter",
        "A VR180 video output for the frames of a VideoReader (made by its writer()). write((left,\n"
        "right), time=None) takes the eyes' NV21 images, (height * 3 // 2, width // 2) each, as a\n"
        "Dewarper with layout='separate' gives them, at the time of the frame read last or `time` in\n"
        "seconds. close() finishes the file (written under a temporary name and renamed); one dropped\n"
        "unclosed leaves nothing.")
        .def("write", &nuvrel::python::VideoWriter::Write, py::arg("eyes"), py::arg("time") = py::none(),
             "write(self, /, eyes, time=None)\n--\n\nWrites one frame: eyes is (left, right).")
        .def("close", &nuvrel::python::VideoWriter::Close, "close(self, /)\n--\n\nFinishes the file.")
        .def("__enter__", [](py::object self) { return self; }, "__enter__(self, /)\n--\n\n")
        .def(
            "__exit__",
            [](nuvrel::python::VideoWriter& self, const py::object& type, const py::object&, const py::object&) {
                if (type.is_none()) {
                    self.Close();
                }
                return false;
            },
            "__exit__(self, exc_type, exc, traceback, /)\n--\n\nFinishes the file (left unfinished on an exception).")
        .def_property_readonly("closed", &nuvrel::python::VideoWriter::Closed);

    m.def(
        "frames",
        [](const py::object& path, bool stopOnDamage) {
            return std::make_unique<nuvrel::python::VideoReader>(path, stopOnDamage);
        },
        py::arg("path"), py::kw_only(), py::arg("stop_on_damage") = false,
        "frames(path, *, stop_on_damage=False)\n--\n\n"
        "The decoded stereo frames of a media file as a VideoReader: for frame, seconds in\n"
        "nuvrel.frames('in.mp4'): ... Raises ValueError for a file that is no stereo video.");
#endif
    m.def("_look_at_calibration", &nuvrel::python::LookAtCalibration, py::arg("calibration"), py::arg("strict"),
          "_look_at_calibration(calibration, strict)\n--\n\n"
          "A job's look at its calibration as a Dewarper's: OSError, CalibrationError, or its warnings shown.");
    m.def("check", &nuvrel::python::Check, py::arg("path"), py::arg("size") = py::none(), py::kw_only(),
          py::arg("swap_eyes") = false, py::arg("rotate") = py::make_tuple(0, 0, 0), py::arg("eye_size") = py::none(),
          "check(path, size=None, *, swap_eyes=False, rotate=(0, 0, 0), eye_size=None)\n"
          "--\n"
          "\n"
          "Reads a calibration file the way set-up does, like `nuvrel check`; returns a CheckReport:\n"
          "its warnings (what set-up accepts but is probably wrong, each with its line), its values\n"
          "as read and, with size=(width, height) of the side-by-side frames, the coverage of each\n"
          "eye's view at that size and the vertical disparity table, for the view that swap_eyes,\n"
          "rotate and eye_size make (as `nuvrel check --size --swap-eyes --rotate --eye-size`). Raises CalibrationError when the file is rejected, OSError when it cannot be opened,\n"
          "ValueError for a size that cannot be dewarped. Runs while a Dewarper is open as well.");
}
