// The Python module `nuvrel`: the stereo layer's dewarper and calibration check over numpy arrays.
//
// An adapter only: sizes, layouts, formats, options and their messages are the layer's
// (src/stereo); this file maps numpy arrays onto the layer's frame views and the layer's failures
// onto Python exceptions. A plane is a 2-D uint8 array whose rows may lie any number of bytes apart
// (a crop of a larger buffer, a flipped view); its samples must follow each other within a row.
// An input the layer cannot describe as it lies (samples apart within a row, rows that overlap)
// is copied first; an output it cannot write in place is refused.
//
// Each Dewarper is a stereo dewarper of its own (an engine instance with its own threads), so any
// number can be open at once, of any rigs and sizes. A frame runs without the GIL, under the Dewarper's own lock, so that close() or a second thread's frame waits
// for it instead of tearing the tables away beneath it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "calibration/calibration_explanation.h"
#include "calibration/calibration_reader.h"
#include "calibration/calibration_warnings.h"
#include "stereo/eye_coverage.h"
#include "stereo/frame_view.h"
#include "stereo/stereo_dewarper.h"
#include "stereo/stereo_geometry.h"
#include "stereo/view_rotation.h"

namespace py = pybind11;

namespace nuvrel::python {
namespace {

using stereo::DewarpOptions;
using stereo::FrameView;
using stereo::Layout;
using stereo::PixelFormat;

// A rejected calibration file, as `nuvrel check` explains it.
struct CalibrationFailure {
    std::string message;  // "FILE:LINE: reason" and the line, as the tool prints it after "rejected: "
    std::string path;
    int line = 0;
    std::string lineText;
    std::string reason;
};

// nuvrel.CalibrationError, kept for the module's life.
py::handle calibrationErrorType;

// The explanation without the line feed that ends it when printed.
std::string WithoutFinalLineFeed(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

[[noreturn]] void RaiseValue(const std::string& message) {
    throw py::value_error(message);
}

[[noreturn]] void RaiseType(const std::string& message) {
    throw py::type_error(message);
}

// A path argument as text: str or os.PathLike of str.
std::string PathOf(const py::object& path, const char* what) {
    const py::object text = py::module_::import("os").attr("fspath")(path);
    if (!py::isinstance<py::str>(text)) {
        RaiseType(std::string(what) + " must be a str or an os.PathLike of str, not " +
                  std::string(py::str(py::type::of(text).attr("__name__"))));
    }
    std::string result = text.cast<std::string>();
    // The C side would read the name only up to the null byte and open another file than the one named.
    if (result.find('\0') != std::string::npos) {
        RaiseValue(std::string(what) + ": embedded null byte");
    }
    return result;
}

std::string TypeName(const py::handle& object) {
    return py::str(py::type::of(object).attr("__name__"));
}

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
// an output. `label` names the array in messages.
py::array PlaneArray(const py::handle& object, const std::string& label, py::ssize_t rows, py::ssize_t columns,
                     const FrameRole& role) {
    if (!py::isinstance<py::array>(object)) {
        RaiseType(label + " must be a numpy array of uint8" +
                  (std::string(role.what) == "frame" ? " or a tuple of planes" : std::string()) + ", not " +
                  TypeName(object));
    }
    py::array array = py::reinterpret_borrow<py::array>(object);
    const py::dtype dtype = array.dtype();
    if (dtype.kind() != 'u' || dtype.itemsize() != 1) {
        RaiseType(label + " has dtype " + std::string(py::str(static_cast<const py::handle&>(dtype))) + ", not uint8");
    }
    if (array.ndim() != 2 || array.shape(0) != rows || array.shape(1) != columns) {
        RaiseValue(label + " has shape " + ShapeText(array) + ", not (" + std::to_string(rows) + ", " +
                   std::to_string(columns) + ") of a " + FrameName(role));
    }
    if (role.written && !array.writeable()) {
        RaiseValue(label + " is read-only");
    }
    return array;
}

// The array's first byte. Views carry writable pointers; an input array (which may be read-only)
// is only ever read through them.
std::uint8_t* FirstByte(const py::array& array) {
    return const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(array.data()));
}

// A frame argument checked and described as a frame view. Input arrays the layer cannot read as
// they lie are replaced by contiguous copies in *keep, which holds every array the view points
// into for as long as the view is used.
FrameView ViewOf(const py::handle& object, const FrameRole& role, std::vector<py::array>* keep) {
    const std::size_t kept = keep->size();
    FrameView view;
    view.format = role.format;
    const std::vector<PlaneShape> shapes = PlaneShapes(role.format, role.width, role.height);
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
            view.plane[p] = FirstByte(array);
            view.stride[p] = array.strides(0);
            keep->push_back(std::move(array));
        }
    } else {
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
            view = stereo::PackedFrame(FirstByte(array), role.format, role.width, role.height);
        } else {
            // Rows at the array's stride, which may be negative (a flipped view) or longer than a row.
            view.plane[0] = FirstByte(array);
            view.plane[1] = view.plane[0] + array.strides(0) * role.height;
            view.stride[0] = array.strides(0);
            view.stride[1] = array.strides(0);
        }
        keep->push_back(std::move(array));
    }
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
    return py::array_t<std::uint8_t>({static_cast<py::ssize_t>(size.height) * 3 / 2,
                                      static_cast<py::ssize_t>(size.width)});
}

template <typename Enum>
Enum ParseOption(const std::string& text, const char* name, bool (*parse)(const std::string&, Enum*),
                 const char* choices) {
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
    if (!py::isinstance<py::sequence>(rotate) || py::isinstance<py::str>(rotate) ||
        py::len(rotate) != 3) {
        wrong();
    }
    double angles[3] = {};
    const py::sequence values = py::reinterpret_borrow<py::sequence>(rotate);
    for (std::size_t i = 0; i < 3; ++i) {
        const py::object value = values[i];
        if (py::isinstance<py::bool_>(value) ||
            !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) ||
              py::hasattr(value, "__float__"))) {
            wrong();
        }
        angles[i] = py::float_(value).cast<double>();
    }
    return stereo::ViewRotation{angles[0], angles[1], angles[2]};
}

// A failed set-up as the Python exception a caller expects: OSError for a file that cannot be
// opened, CalibrationError for a rejected one, ValueError for a size or option, RuntimeError for
// the library's one set-up per process and for its own failures.
[[noreturn]] void RaiseSetUpError(const stereo::SetUpError& error, const std::string& path) {
    switch (error.kind) {
        case stereo::SetUpFailure::kUnreadable:
            // FileNotFoundError, IsADirectoryError, PermissionError ... by the errno.
            errno = error.systemError;
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
            throw py::error_already_set();
        case stereo::SetUpFailure::kCalibration:
            throw CalibrationFailure{error.message, path, error.line, error.lineText, error.reason};
        case stereo::SetUpFailure::kSize:
        case stereo::SetUpFailure::kOptions:
            RaiseValue(error.message);
        case stereo::SetUpFailure::kBusy:
            throw std::runtime_error(error.message + " (close() the open nuvrel.Dewarper, or leave its with block, "
                                                     "before opening another)");
        case stereo::SetUpFailure::kNone:
        case stereo::SetUpFailure::kLibrary:
            break;
    }
    throw std::runtime_error(error.message);
}

class Dewarper {
public:
    Dewarper(const py::object& calibration, int width, int height, const std::string& layout,
             const std::string& outside, bool swapEyes, const py::object& rotate, const std::string& pixelFormat)
        : calibration_(PathOf(calibration, "calibration")),
          layout_(ParseOption<Layout>(layout, "layout", stereo::ParseLayout, "'sbs', 'tb' or 'separate'")),
          format_(ParseOption<PixelFormat>(pixelFormat, "pixel_format", stereo::ParsePixelFormat,
                                           "'nv21', 'nv12' or 'i420'")),
          width_(width),
          height_(height) {
        options_.outside =
            ParseOption<stereo::Outside>(outside, "outside", stereo::ParseOutside, "'edge' or 'black'");
        options_.swapEyes = swapEyes;
        options_.rotation = RotationOf(rotate);
        stereo::SetUpError error;
        bool ready = false;
        {
            // Set-up builds the tables: seconds for large frames, during which other threads run.
            py::gil_scoped_release release;
            ready = dewarper_.SetUp(calibration_, width, height, options_, &error);
        }
        if (!ready) {
            RaiseSetUpError(error, calibration_);
        }
        open_ = true;
    }

    py::object Dewarp(const py::object& frame, const py::object& out) {
        RequireOpen();
        const int width = width_;
        const int height = height_;
        std::vector<py::array> keep;
        const FrameView in = ViewOf(frame, FrameRole{"frame", format_, width, height, false}, &keep);
        const stereo::FrameSize size = stereo::OutputSize(width, height, layout_);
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
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(frameLock_);
            if (!open_) {
                closed = true;
            } else if (layout_ == Layout::kSeparate) {
                dewarper_.DewarpSeparate(in, outputs[0], outputs[1]);
            } else {
                dewarper_.Dewarp(in, layout_, outputs[0]);
            }
        }
        if (closed) {
            RaiseValue("the Dewarper was closed while the frame waited");
        }
        return result;
    }

    void Close() {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(frameLock_);
        dewarper_.TearDown();
        open_ = false;
    }

    bool Closed() const { return !open_; }

    void RequireOpen() const {
        if (Closed()) {
            RaiseValue("the Dewarper is closed");
        }
    }

    py::object OutputShape() const {
        // Known from the construction's arguments, also once closed.
        const stereo::FrameSize size = stereo::OutputSize(width_, height_, layout_);
        const py::tuple shape = py::make_tuple(size.height * 3 / 2, size.width);
        return layout_ == Layout::kSeparate ? py::object(py::make_tuple(shape, shape)) : py::object(shape);
    }

    std::string Repr() const {
        return "nuvrel.Dewarper('" + calibration_ + "', " + std::to_string(width_) + ", " + std::to_string(height_) +
               ", layout='" + stereo::LayoutName(layout_) + "', pixel_format='" + stereo::PixelFormatName(format_) +
               "'" + (Closed() ? ", closed" : "") + ")";
    }

    const std::string& CalibrationPath() const { return calibration_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    Layout LayoutOf() const { return layout_; }
    PixelFormat Format() const { return format_; }
    const DewarpOptions& Options() const { return options_; }

private:
    std::string calibration_;
    Layout layout_;
    PixelFormat format_;
    int width_ = 0;
    int height_ = 0;
    DewarpOptions options_;
    stereo::StereoDewarper dewarper_;
    std::mutex frameLock_;       // held by a frame and by close()
    std::atomic<bool> open_{false};  // set up and not yet closed
};

// One warning of `nuvrel check`.
struct Warning {
    int line = 0;
    std::string text;
    std::string lineText;
    std::string shown;  // as the tool prints it after "warning: "
};

// One eye's coverage as Python sees it.
struct Coverage {
    stereo::EyeCoverage figures;
    py::object kinds;
};

// What `nuvrel check` says about an accepted file.
struct Report {
    std::string path;
    std::vector<Warning> warnings;
    py::object coverage = py::none();
};

Report Check(const py::object& pathObject, const py::object& size) {
    const std::string path = PathOf(pathObject, "path");
    // A file that cannot be opened is an OSError of Python's own making, with its errno.
    py::module_::import("io").attr("open")(path, "rb").attr("close")();
    int frameWidth = 0;
    int frameHeight = 0;
    if (!size.is_none()) {
        const auto isInt = [](const py::handle& value) {
            return py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value);
        };
        if (!(py::isinstance<py::tuple>(size) || py::isinstance<py::list>(size)) || py::len(size) != 2 ||
            !isInt(py::reinterpret_borrow<py::sequence>(size)[0]) ||
            !isInt(py::reinterpret_borrow<py::sequence>(size)[1])) {
            RaiseType("size must be a pair of ints (width, height) of the side-by-side frame, not " +
                      std::string(py::repr(size)));
        }
        try {
            frameWidth = py::reinterpret_borrow<py::sequence>(size)[0].cast<int>();
            frameHeight = py::reinterpret_borrow<py::sequence>(size)[1].cast<int>();
        } catch (const py::cast_error&) {
            RaiseValue("size " + std::string(py::repr(size)) + " is too large for the library's 32-bit table sizes");
        }
        const std::string problem = stereo::StereoSizeProblem(frameWidth, frameHeight);
        if (!problem.empty()) {
            RaiseValue("size " + problem);
        }
    }

    CalibrationValues values;
    const CalibrationReading reading = ReadCalibration(path.c_str(), values);
    const CalibrationVerdict verdict = ExplainReading(reading, path.c_str());
    if (!verdict.accepted) {
        throw CalibrationFailure{
            WithoutFinalLineFeed(PointAtLine(path, verdict.line, verdict.lineText, verdict.reason)), path,
            verdict.line, verdict.lineText, verdict.reason};
    }
    Report report;
    report.path = path;
    for (const CalibrationWarning& warning : WarnAbout(reading, values, path.c_str())) {
        report.warnings.push_back(Warning{warning.line, warning.message, warning.lineText,
                                          WithoutFinalLineFeed(PointAtLine(path, warning.line, warning.lineText,
                                                                           warning.message))});
    }
    if (size.is_none()) {
        return report;
    }
    Coverage eyes[2];
    std::string error;
    bool measured = false;
    {
        py::gil_scoped_release release;
        measured = stereo::FrameCoverage(path, frameWidth, frameHeight, DewarpOptions(), &eyes[0].figures,
                                         &eyes[1].figures, &error);
    }
    if (!measured) {
        throw std::runtime_error(error);
    }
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

}  // namespace
}  // namespace nuvrel::python

using nuvrel::python::CalibrationFailure;
using nuvrel::python::Coverage;
using nuvrel::python::Dewarper;
using nuvrel::python::Report;
using nuvrel::python::Warning;

PYBIND11_MODULE(nuvrel, m) {
    m.doc() =
        "Stereo fisheye frames to 180 x 180 degree latitude/longitude (VR180) views, with numpy arrays.\n"
        "\n"
        "Dewarper sets up libnuvrel for one calibration and frame size and dewarps frames;\n"
        "check reads a calibration file as set-up does and says what it thinks of it.";

    const py::object error = py::exception<CalibrationFailure>(m, "CalibrationError", PyExc_ValueError);
    error.attr("__doc__") =
        "A calibration file that set-up rejects. str() is the explanation `nuvrel check` prints after\n"
        "'rejected: ': 'FILE:LINE: reason' and the line itself (the reason alone when no one line is at\n"
        "fault). Attributes: path, line (1-based, 0 when no one line is), line_text, reason.";
    nuvrel::python::calibrationErrorType = error.inc_ref();
    py::register_exception_translator([](std::exception_ptr pending) {
        try {
            if (pending) {
                std::rethrow_exception(pending);
            }
        } catch (const CalibrationFailure& failure) {
            const py::handle type = nuvrel::python::calibrationErrorType;
            const py::object exception = py::reinterpret_borrow<py::object>(type)(failure.message);
            exception.attr("path") = failure.path;
            exception.attr("line") = failure.line;
            exception.attr("line_text") = failure.lineText;
            exception.attr("reason") = failure.reason;
            PyErr_SetObject(type.ptr(), exception.ptr());
        }
    });

    py::class_<Dewarper>(m, "Dewarper",
                         "libnuvrel set up for one calibration and side-by-side frame size.\n"
                         "\n"
                         "Dewarper(calibration, width, height, *, layout='sbs', outside='edge', swap_eyes=False,\n"
                         "         rotate=(0, 0, 0), pixel_format='nv21')\n"
                         "\n"
                         "calibration   the rig's calibration file (str or os.PathLike)\n"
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
                         "\n"
                         "Set-up happens here and holds its tables and threads until close() (or the end\n"
                         "of a with block); any number of Dewarpers may be open at once.\n"
                         "Raises OSError for a file that cannot be opened, CalibrationError for one that is\n"
                         "rejected, ValueError for a size or option that cannot be used.")
        .def(py::init<const py::object&, int, int, const std::string&, const std::string&, bool, const py::object&,
                      const std::string&>(),
             py::arg("calibration"), py::arg("width"), py::arg("height"), py::kw_only(), py::arg("layout") = "sbs",
             py::arg("outside") = "edge", py::arg("swap_eyes") = false,
             py::arg("rotate") = py::make_tuple(0, 0, 0), py::arg("pixel_format") = "nv21")
        .def("dewarp", &Dewarper::Dewarp, py::arg("frame"), py::arg("out") = py::none(),
             "dewarp(frame, out=None)\n"
             "\n"
             "Dewarps one frame and returns the output: a uint8 array of output_shape, or for layout\n"
             "'separate' a tuple (left eye, right eye) of such arrays.\n"
             "\n"
             "frame  a uint8 array of shape (height * 3 // 2, width): the luma rows, then the chroma\n"
             "       rows (for I420 the U rows, then the V rows, two to an array row; such an array\n"
             "       must be C-contiguous), or a tuple of planes: (Y, VU) for NV21, (Y, UV) for NV12,\n"
             "       (Y, U, V) for I420. Rows may lie any number of bytes apart (a crop of a larger\n"
             "       buffer, a flipped view): the frame is read where it lies, not copied, unless the\n"
             "       samples of a row are not next to each other.\n"
             "out    where to write the output instead of a new array: an array of output_shape (or a\n"
             "       tuple of planes), for 'separate' a pair of them; writable, its rows contiguous.\n"
             "       Returned as given; nothing is allocated.\n"
             "\n"
             "The GIL is released during the frame. Raises TypeError or ValueError for a frame or out\n"
             "of the wrong kind, ValueError once the Dewarper is closed.")
        .def("close", &Dewarper::Close,
             "close()\n\nTears the set-up down and gives its memory back. Closing twice is fine.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__",
             [](Dewarper& self, const py::object&, const py::object&, const py::object&) {
                 self.Close();
                 return false;
             })
        .def("__repr__", &Dewarper::Repr)
        .def_property_readonly("closed", &Dewarper::Closed, "True once close() has run.")
        .def_property_readonly("calibration", &Dewarper::CalibrationPath, "The calibration file's path.")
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
        .def_property_readonly("output_shape", &Dewarper::OutputShape,
                               "The shape of an output array, for 'separate' a pair of them.");

    py::class_<Warning>(m, "CalibrationWarning",
                        "A warning about an accepted calibration file: what set-up accepts but is probably wrong.\n"
                        "line is 1-based (0 when the warning is about the whole file), text the message,\n"
                        "line_text the line as read; str() is the warning as `nuvrel check` prints it.")
        .def_readonly("line", &Warning::line)
        .def_readonly("text", &Warning::text)
        .def_readonly("line_text", &Warning::lineText)
        .def("__str__", [](const Warning& w) { return w.shown; })
        .def("__repr__", [](const Warning& w) {
            return "nuvrel.CalibrationWarning(line=" + std::to_string(w.line) + ", text=" +
                   std::string(py::repr(py::str(w.text))) + ")";
        });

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
        .def("__repr__", [](const Coverage& c) {
            return "nuvrel.EyeCoverage(" + std::to_string(c.figures.width) + "x" + std::to_string(c.figures.height) +
                   ", inside_share=" + std::string(py::repr(py::float_(c.figures.insideShare))) + ")";
        });

    py::class_<Report>(m, "CheckReport",
                       "What check() found in an accepted calibration file: its warnings and, when a frame\n"
                       "size was given, the coverage of each eye's view as (left, right).")
        .def_readonly("path", &Report::path)
        .def_readonly("warnings", &Report::warnings)
        .def_readonly("coverage", &Report::coverage)
        .def("__repr__", [](const Report& r) {
            return "nuvrel.CheckReport('" + r.path + "', " + std::to_string(r.warnings.size()) + " warnings" +
                   (r.coverage.is_none() ? "" : ", with coverage") + ")";
        });

    m.def("check", &nuvrel::python::Check, py::arg("path"), py::arg("size") = py::none(),
          "check(path, size=None) -> CheckReport\n"
          "\n"
          "Reads a calibration file the way set-up does, like `nuvrel check`. Returns its warnings (what\n"
          "set-up accepts but is probably wrong, each with its line) and, with size=(width, height) of\n"
          "the side-by-side frames, the coverage of each eye's view at that size. Raises CalibrationError\n"
          "when the file is rejected, OSError when it cannot be opened, ValueError for a size that\n"
          "cannot be dewarped. Runs while a Dewarper is open as well.");
}
