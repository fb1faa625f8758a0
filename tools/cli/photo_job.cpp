// The photo job of nuvrel dewarp; see photo_job.h.
#include "photo_job.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "built_in.h"
#include "calibration_report.h"
#include "commands.h"
#include "interrupt.h"
#include "output_file.h"
#include "photo.h"
#include "photo_metadata.h"
#include "stereo/stereo_dewarper.h"
#include "video.h"
#include "view_options.h"

namespace nuvrel::tool {

namespace {

// The options of raw frames and of videos, which a photo has no use for.
constexpr const char* kNotForPhotos[] = {"size",   "stride", "chroma-row", "frames",   "png",
                                         "codec",  "crf",    "preset",     "bitrate",  "no-vr-metadata",
                                         "format", "ss",     "duration",   "to",       "stabilize",
                                         "motion", "smooth", "horizon",    "dry-run"};

// One input and where it goes. The format is decided per output name in PlanOutputs, so one job
// can write JPEGs and PNGs side by side.
struct PhotoWork {
    std::string input;
    std::string output;
    PhotoFormat format = PhotoFormat::kJpeg;
};

// Filled in steps: ReadOptions takes the settings, ListPhotos decides `many`, PlanOutputs adds
// `work` and `directory`. CheckOutputs and Run then only read it.
struct PhotoJob {
    std::string calibration;
    stereo::DewarpOptions dewarp;
    // The format in here keeps its default: DewarpPhoto overwrites it in a copy with the format of
    // the photo at hand.
    PhotoOptions photo;
    bool vr180 = false;
    // Also true for a single photo when the output is a directory, so that the directory is
    // created if need be.
    bool many = false;       // several photos into a directory
    std::string directory;   // the output directory when many
    std::vector<PhotoWork> work;
    bool overwrite = false;
    bool progress = false;
    bool quiet = false;   // no progress line, no calibration warnings
    bool strict = false;  // a calibration that draws a warning is refused
    bool verbose = false;
};

// The names of photos, in the order the messages list them; the first four are JPEG's.
constexpr const char* kPhotoExtensions[] = {".jpg", ".jpeg", ".jpe", ".jfif", ".png", ".webp", ".bmp", ".tif", ".tiff"};
// The same names as the array above, in one string for the messages. The two are kept in step by
// hand.
constexpr const char* kPhotoExtensionList = ".jpg, .jpeg, .jpe, .jfif, .png, .webp, .bmp, .tif, .tiff";

// The last extension with its dot, in lower case: "a/B.old.JPG" gives ".jpg", a name without one
// gives "". The lambda takes unsigned char because std::tolower is undefined for negative values,
// which a plain char of a UTF-8 name can have.
std::string LowerExtension(const std::string& name) {
    std::string extension = std::filesystem::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Follows symbolic links, so a link to a directory counts as one; a name that cannot be examined
// does not.
bool IsDirectory(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Follows links too: a dangling link does not exist here, whereas ReplacesAFile counts it as a
// name in use.
bool Exists(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

// Compares with the first four entries of kPhotoExtensions only, so a JPEG extension added further
// down that table would not be recognised here.
bool IsJpegName(const std::string& name) {
    const std::string extension = LowerExtension(name);
    return std::any_of(std::begin(kPhotoExtensions), std::begin(kPhotoExtensions) + 4,
                       [&](const char* known) { return extension == known; });
}

// Tells only that the text could be a pattern. Callers also test Exists, since "img[1].jpg" may be
// the plain name of a file.
bool HasGlob(const std::string& text) {
    return text.find_first_of("*?[") != std::string::npos;
}

std::string Photos(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " photo" : " photos");
}

// Returns the exit code so that a caller can report and leave in one statement. For failures of
// the work itself; wrong options go through UsageError instead.
int Fail(const std::string& message) {
    std::fprintf(stderr, "nuvrel dewarp: %s\n", message.c_str());
    return kExitFailure;
}

// --- The options; each step false with a usage error. ---

bool ReadOptions(const Arguments& arguments, PhotoJob* job, std::string* error) {
    if (!arguments.Has("calib")) {
        *error = "--calib FILE is required";
        return false;
    }
    job->calibration = arguments.Value("calib");
    // Refused rather than ignored, so that nobody believes such an option had an effect on the
    // photo.
    for (const char* name : kNotForPhotos) {
        if (arguments.Has(name)) {
            *error = std::string("--") + name + " is not for photos";
            return false;
        }
    }
    job->vr180 = arguments.Has("vr180-photo");
    if (arguments.Has("layout")) {
        const std::string& text = arguments.Value("layout");
        if (job->vr180) {
            *error = "--layout is not for --vr180-photo: the VR180 photo format holds each eye apart";
            return false;
        }
        if (!ParseLayout(text, &job->photo.layout) || job->photo.layout == Layout::kSeparate) {
            *error = "--layout '" + text + "' is neither sbs nor tb (a photo holds both eyes)";
            return false;
        }
    }
    // ParseCount writes a long long, hence the detour. Without --quality the default from
    // PhotoOptions passes through unchanged, and the range 1 to 100 makes the cast back to int
    // lossless.
    long long quality = job->photo.quality;
    if (arguments.Has("quality") && !ParseCount(arguments.Value("quality"), 1, 100, &quality)) {
        *error = "--quality '" + arguments.Value("quality") + "' is not a number from 1 to 100";
        return false;
    }
    job->photo.quality = static_cast<int>(quality);
    // Photos are full range (JPEG's YCbCr), so black is luma 0.
    job->dewarp.outside = stereo::Outside::kBlack;
    job->dewarp.range = stereo::Range::kFull;
    // Overrides the black set just above; without the option that default stays.
    if (arguments.Has("outside") && !stereo::ParseOutside(arguments.Value("outside"), &job->dewarp.outside)) {
        *error = "--outside '" + arguments.Value("outside") + "' is neither black nor edge";
        return false;
    }
    if (arguments.Has("quiet") && arguments.Has("progress")) {
        *error = "--quiet and --progress cannot both be given";
        return false;
    }
    job->overwrite = arguments.Has("overwrite");
    job->quiet = arguments.Has("quiet");
    job->strict = arguments.Has("strict");
    // Without either option, progress is shown only when standard error is a terminal, so a log
    // file gets no progress lines unless --progress asks for them.
    job->progress = arguments.Has("progress") || (!arguments.Has("quiet") && ::isatty(STDERR_FILENO) == 1);
    job->verbose = arguments.Has("verbose");
    // Photos: the best interpolation, and JPEG's siting (the centre of each 2 x 2 block) in and out.
    Sampling sampling;
    sampling.chroma = ChromaSampling::kSited;
    sampling.interpolation = Interpolation::kLanczos;
    sampling.source = ChromaSiting::kCenter;
    sampling.output = ChromaSiting::kCenter;
    // The second reader runs only if the first succeeded, so *error holds the first problem found.
    return ReadViewOptions(arguments, &job->dewarp, error) &&
           ReadSamplingOptions(arguments, sampling, &job->dewarp, error);
}

// --- The photos and their outputs. ---

// The photos a directory holds (not its subdirectories), by name.
std::vector<std::string> PhotosIn(const std::string& directory) {
    std::vector<std::string> photos;
    std::error_code failure;
    // With an error code, a directory that cannot be opened gives an empty loop instead of an
    // exception, and ListPhotos then reports that it holds no photos.
    for (const auto& entry : std::filesystem::directory_iterator(directory, failure)) {
        if (entry.is_regular_file(failure) && IsPhotoName(entry.path().string())) {
            photos.push_back(entry.path().string());
        }
    }
    // Directory iteration has no defined order; sorting makes the progress lines and the photo
    // named first in a clash the same on each run.
    std::sort(photos.begin(), photos.end());
    return photos;
}

std::vector<std::string> PhotosMatching(const std::string& pattern) {
    std::vector<std::string> photos;
    // Zeroed so that globfree has a valid structure to release even when glob found nothing. With
    // no flags given, glob returns the matches sorted.
    glob_t matches{};
    if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
        for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
            if (IsPhotoName(matches.gl_pathv[i]) && !IsDirectory(matches.gl_pathv[i])) {
                photos.push_back(matches.gl_pathv[i]);
            }
        }
    }
    ::globfree(&matches);
    return photos;
}

// The inputs: false with *error, which is a usage error when *usage.
bool ListPhotos(const std::vector<std::string>& names, PhotoJob* job, std::vector<std::string>* photos,
                std::string* error, bool* usage) {
    *usage = false;
    job->many = names.size() > 1;
    if (names.size() == 1 && IsDirectory(names[0])) {
        // True even if the directory turns out to hold a single photo, so the kind of output does
        // not depend on how many photos are found.
        job->many = true;
        *photos = PhotosIn(names[0]);
        *error = "there are no photos (.jpg, .png, ...) in " + names[0];
        // *error was filled in beforehand and means something only when this returns false. *usage
        // stays false: the command was well formed, there was just nothing to work on.
        return !photos->empty();
    }
    // A pattern the shell did not expand, for instance because it was quoted. A file that really
    // bears the name wins over the pattern.
    if (names.size() == 1 && HasGlob(names[0]) && !Exists(names[0])) {
        job->many = true;
        *photos = PhotosMatching(names[0]);
        *error = "no photos (.jpg, .png, ...) match '" + names[0] + "'";
        return !photos->empty();
    }
    // Directories and patterns are expanded only as the sole input; among several names each is
    // taken literally and must end in a photo extension. Whether the files exist is not checked
    // here.
    for (const std::string& name : names) {
        if (!IsPhotoName(name)) {
            *error = name + " is not a photo name: photos are read by their extension (" + kPhotoExtensionList + ")";
            *usage = true;
            return false;
        }
    }
    *photos = names;
    return true;
}

// A photo's output format by its name.
bool FormatOf(const std::string& output, bool vr180, PhotoFormat* format, std::string* error) {
    const std::string extension = LowerExtension(output);
    const bool jpeg = IsJpegName(output);
    // Stricter than the JPEG test below: .jpe and .jfif pass as ordinary JPEG outputs but not as
    // VR180 photos.
    if (vr180 && extension != ".jpg" && extension != ".jpeg") {
        *error = "--vr180-photo writes a JPEG: " + output + " must end in .jpg or .jpeg";
        return false;
    }
    if (!jpeg && extension != ".png") {
        *error = output + ": a photo is written as .jpg, .jpeg, .jpe, .jfif or .png, or into a directory";
        return false;
    }
    *format = vr180 ? PhotoFormat::kVr180 : (jpeg ? PhotoFormat::kJpeg : PhotoFormat::kPng);
    return true;
}

// In a directory each photo keeps its name: a JPEG or PNG its extension, other formats become
// JPEGs, and VR180 photos are NAME.vr.jpg.
std::string OutputName(const std::string& input, bool vr180) {
    const std::filesystem::path path(input);
    const std::string extension = LowerExtension(input);
    if (vr180) {
        return path.stem().string() + ".vr.jpg";
    }
    // Only these three keep the name as it is, capitals included: "in/a.PNG" gives "a.PNG". The
    // rest fall through, .jpe and .jfif among them: "in/a.webp" and "in/a.jfif" both give "a.jpg".
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".png") {
        return path.filename().string();
    }
    return path.stem().string() + ".jpg";
}

// Needs at least one photo. When `many` is false there is exactly one, which is why the
// single-file branch can use photos[0].
bool PlanOutputs(const std::vector<std::string>& photos, const std::string& out, PhotoJob* job, std::string* error) {
    // The trailing slash lets the user name a directory that does not exist yet; without it, one
    // photo and an unknown name mean a file.
    const bool intoDirectory = job->many || IsDirectory(out) || (!out.empty() && out.back() == '/');
    if (!intoDirectory) {
        PhotoWork work{photos[0], out};
        if (!FormatOf(out, job->vr180, &work.format, error)) {
            return false;
        }
        job->work.push_back(work);
        return true;
    }
    job->many = true;
    job->directory = out;
    std::map<std::string, std::string> taken;  // output -> the photo it comes from
    for (const std::string& photo : photos) {
        PhotoWork work{photo, (std::filesystem::path(out) / OutputName(photo, job->vr180)).string()};
        // The names OutputName gives always have a format.
        FormatOf(work.output, job->vr180, &work.format, error);
        // Two photos can meet in one name: a.webp and a.bmp both become a.jpg, and the second
        // would replace the first. emplace keeps the earlier entry, so at->second names the photo
        // that claimed the output.
        const auto [at, added] = taken.emplace(work.output, photo);
        if (!added) {
            *error = at->second + " and " + photo + " would both be written to " + work.output;
            return false;
        }
        job->work.push_back(work);
    }
    return true;
}

// No output may be its own input or, without -y, exist.
bool CheckOutputs(const PhotoJob& job, std::string* error) {
    // Device and inode identify a file however its path is spelled, links included. All inputs are
    // gathered before any output is compared, because one photo's output may be another's input:
    // with --vr180-photo, a.jpg is written to a.vr.jpg, which may itself be listed.
    std::set<std::pair<dev_t, ino_t>> inputs;
    for (const PhotoWork& work : job.work) {
        struct stat status;
        // An input that cannot be examined is left out here; it fails later on its own turn,
        // without stopping the others.
        if (::stat(work.input.c_str(), &status) == 0) {
            inputs.emplace(status.st_dev, status.st_ino);
        }
    }
    for (const PhotoWork& work : job.work) {
        struct stat status;
        // Tested before the overwrite rule and regardless of it: -y does not permit replacing an
        // input.
        if (::stat(work.output.c_str(), &status) == 0 && inputs.count({status.st_dev, status.st_ino}) != 0) {
            *error = work.output + " is one of the photos: writing it would destroy it";
            return false;
        }
        // The whole list is checked before the first photo is written, so one existing output
        // refuses the job with nothing done.
        if (!job.overwrite && ReplacesAFile(work.output)) {
            *error = work.output + " exists; -y replaces it";
            return false;
        }
    }
    std::error_code failure;
    // create_directories also returns false when there was nothing to create, so only the error
    // code tells a failure. This comes after the checks above, so a job they refuse leaves no new
    // directory behind.
    if (job.many && !IsDirectory(job.directory) && !std::filesystem::create_directories(job.directory, failure) &&
        failure) {
        *error = "cannot create the directory " + job.directory + ": " + failure.message();
        return false;
    }
    return true;
}

// --- Running the job. ---

// SIGINT, SIGTERM and SIGHUP: the photo being written is finished, then the job ends; a second
// signal ends it at once, removing that photo's temporary file.
constexpr char kFinishing[] = "\nnuvrel dewarp: finishing this photo ... (again to stop at once, without it)\n";

// Takes one photo from file to file: source, set-up, sink, one read, one dewarp, one write. Any
// early return drops the sink before Finish, so the output name is not touched by a failed photo.
bool DewarpPhoto(const PhotoJob& job, const stereo::RigCalibration& rig, const PhotoWork& work,
                 stereo::StereoDewarper& dewarper, std::string* error) {
    std::unique_ptr<FrameSource> source = OpenPhotoSource(work.input, error);
    if (!source) {
        return false;
    }
    // The size of an output eye comes from the options, not from the photo, and is handed over
    // before the buffers below are sized from the geometry.
    source->SetOutputEye(job.dewarp.eyeSize.width, job.dewarp.eyeSize.height);
    const StereoGeometry& geometry = source->Geometry();
    // One set-up serves every photo of its size.
    if (!dewarper.IsSetUp() || dewarper.FrameWidth() != geometry.frameWidth ||
        dewarper.FrameHeight() != geometry.frameHeight) {
        // Calibration and options are the same for the whole job, so the frame size alone decides.
        // Only the latest set-up is kept: photos of sizes A, A, B, A need three. A size the
        // calibration cannot serve fails this photo, not the job.
        stereo::SetUpError setUpError;
        if (!dewarper.SetUp(rig, geometry.frameWidth, geometry.frameHeight, job.dewarp, &setUpError)) {
            *error = setUpError.message;
            return false;
        }
    }
    // A copy, since the job is shared by all photos and only the format differs between them.
    PhotoOptions options = job.photo;
    options.format = work.format;
    // Opened before the frame is read and dewarped, so an output that cannot be created is
    // reported before that work is done. The sink refers to the source, which is declared earlier
    // and so is destroyed after it.
    std::unique_ptr<FrameSink> sink = OpenPhotoSink(work.output, *source, options, error);
    if (!sink) {
        return false;
    }
    std::vector<std::uint8_t> frame(geometry.InputFrameBytes());
    std::vector<std::uint8_t> left(geometry.EyeBytes());
    std::vector<std::uint8_t> right(geometry.EyeBytes());
    FrameTime time;
    // A photo is a single frame, so one read suffices, and any outcome other than a frame is a
    // failure.
    if (source->Read(frame.data(), &time, error) != ReadOutcome::kFrame) {
        return false;
    }
    dewarper.DewarpEyes(geometry.InputView(frame.data()), left.data(), right.data());
    // Finish puts the output in place and runs only after a successful write.
    return sink->Write(left.data(), right.data(), time, error) && sink->Finish(error);
}

int Run(const PhotoJob& job, const stereo::RigCalibration& rig) {
    InterruptHandler interruptHandler(kFinishing);
    // Lives outside the loop so that its set-up carries over from photo to photo.
    stereo::StereoDewarper dewarper;
    const std::size_t total = job.work.size();
    std::size_t done = 0;
    std::size_t failed = 0;
    for (const PhotoWork& work : job.work) {
        // Looked at only between photos, which is what lets the one in progress finish after a
        // first signal.
        if (InterruptHandler::Requested()->load()) {
            break;
        }
        if (job.progress && job.many) {
            // Failed photos count towards the position: after three written and one failed, the
            // next is photo 5.
            std::fprintf(stderr, "nuvrel dewarp: photo %zu of %zu: %s -> %s\n", done + failed + 1, total,
                         work.input.c_str(), work.output.c_str());
        }
        std::string error;
        // A failure is reported and counted, and the loop goes on with the next photo.
        if (DewarpPhoto(job, rig, work, dewarper, &error)) {
            ++done;
        } else {
            std::fprintf(stderr, "nuvrel dewarp: %s\n", error.c_str());
            ++failed;
        }
    }
    // Takes precedence over failures, and holds even if the signal came during the last photo and
    // nothing was left undone. The exit code follows the shell's convention of 128 plus the
    // signal: SIGINT, 2, gives 130.
    if (InterruptHandler::Signal() != 0) {
        std::fprintf(stderr, "nuvrel dewarp: interrupted; %zu of %s written\n", done, Photos(total).c_str());
        return 128 + InterruptHandler::Signal();
    }
    if (failed > 0) {
        // For a single photo the error line already printed says it all.
        if (job.many) {
            std::fprintf(stderr, "nuvrel dewarp: %zu of %s failed\n", failed, Photos(total).c_str());
        }
        return kExitFailure;
    }
    if (job.progress && job.many) {
        std::fprintf(stderr, "nuvrel dewarp: %s written to %s\n", Photos(done).c_str(), job.directory.c_str());
    }
    return kExitSuccess;
}

}  // namespace

std::string PhotoNotBuiltIn(const std::string& path) {
    return "photo support was not built in, so " + path +
           " cannot be read (it needs FFmpeg's and libjpeg's development libraries: " + InstallAndRebuild("video") +
           ")";
}

std::string PhotoMetadataNotBuiltIn() {
    return "the VR180 photo format was not built in: it needs exiv2 (" + InstallAndRebuild("video") + ")";
}

// Judges by the name alone; the file is neither opened nor required to exist.
bool IsPhotoName(const std::string& name) {
    const std::string extension = LowerExtension(name);
    return std::any_of(std::begin(kPhotoExtensions), std::end(kPhotoExtensions),
                       [&](const char* known) { return extension == known; });
}

// Decides whether the dewarp arguments are handled here, from the first input and the output. At
// least two positionals are required, which RunPhotoJob relies on when it splits off the last one.
bool IsPhotoJob(const Arguments& arguments) {
    const std::vector<std::string>& positionals = arguments.positionals;
    if (positionals.size() < 2) {
        return false;
    }
    const std::string& first = positionals[0];
    if (IsPhotoName(first) || IsDirectory(first) || (HasGlob(first) && !Exists(first))) {
        return true;
    }
    // A photo output from an input that is no video and no raw stream (--size, standard input):
    // a photo whose name the tool does not know, told so rather than blamed on the output.
    const std::string& last = positionals.back();
    const std::string extension = LowerExtension(last);
    // For example "scan.xyz out.jpg" is taken as a photo job, and ListPhotos then refuses scan.xyz
    // with the list of known extensions.
    return (IsJpegName(last) || extension == ".png") && first != "-" && !arguments.Has("size") &&
           !IsVideoInputName(first);
}

// Checks run from cheap to costly, and nothing is created on disk until CheckOutputs, the last
// step before Run.
int RunPhotoJob(const Arguments& arguments) {
    // What the metadata library set up for the photos' XMP goes back on every way out.
    struct MetadataRelease {
        ~MetadataRelease() { ReleasePhotoMetadata(); }
    } metadataRelease;
    PhotoJob job;
    std::string error;
    if (!ReadOptions(arguments, &job, &error)) {
        return UsageError("dewarp", error);
    }
    // The last positional is the output, all before it are inputs.
    const std::vector<std::string> names(arguments.positionals.begin(), arguments.positionals.end() - 1);
    std::vector<std::string> photos;
    bool usage = false;
    if (!ListPhotos(names, &job, &photos, &error, &usage)) {
        return usage ? UsageError("dewarp", error) : Fail(error);
    }
    // A VR180 photo is a dewarped photo already, most often an output of an earlier run into the
    // same directory: dewarping it again would make nothing of use.
    const std::size_t listed = photos.size();
    // Done before PlanOutputs so that a skipped photo claims no output name. `many` keeps its
    // value even if one photo remains, so a batch still goes into a directory.
    photos.erase(std::remove_if(photos.begin(), photos.end(),
                                [](const std::string& photo) {
                                    if (!IsVr180Photo(photo)) {
                                        return false;
                                    }
                                    std::fprintf(stderr,
                                                 "nuvrel dewarp: %s is a VR180 photo already (GPano XMP): skipped\n",
                                                 photo.c_str());
                                    return true;
                                }),
                 photos.end());
    if (photos.empty()) {
        // The wording follows the number listed at first, as the list itself is empty by now.
        return Fail(listed == 1 ? "no photo left to dewarp" : "no photos left to dewarp");
    }
    if (!PlanOutputs(photos, arguments.positionals.back(), &job, &error)) {
        return UsageError("dewarp", error);
    }
    ShowLibraryLog(job.verbose);
    ShowVideoLibraryLog(job.verbose);
    ShowPhotoLibraryLog(job.verbose);
    if (job.vr180 && !PhotoMetadataBuiltIn()) {
        return Fail(PhotoMetadataNotBuiltIn());
    }
    if (!PhotoSupportBuiltIn()) {
        // front() is valid here: PlanOutputs made one entry per photo, and an empty list has
        // already returned.
        return Fail(PhotoNotBuiltIn(job.work.front().input));
    }
    // Only a notice, given once for the whole job: ordinary photos can be written without
    // metadata, unlike the VR180 format refused above.
    if (!PhotoMetadataBuiltIn()) {
        std::fprintf(stderr, "nuvrel dewarp: built without exiv2: the photos' metadata (EXIF, XMP, IPTC, ICC profile) is not carried over\n");
    }
    // The job's one reading of the calibration file: the warnings and every photo's set-up use it.
    stereo::RigCalibration rig;
    if (!CalibrationTaken(job.calibration, job.quiet, job.strict, &rig)) {
        return kExitFailure;
    }
    // After the calibration, because this step may create the output directory: a refused
    // calibration leaves none.
    if (!CheckOutputs(job, &error)) {
        return Fail(error);
    }
    return Run(job, rig);
}

}  // namespace nuvrel::tool
