// Edits of a finished MP4/MOV file's moov box; see video_boxes.h.
#include "video_boxes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace nuvrel::tool {

namespace {

// The moov box of a finished file is its index: a small part of the file, read whole. A larger
// one is not a file this tool wrote.
constexpr std::uint64_t kLargestMoov = 1ull << 30;
// The media data is moved in pieces of this size.
constexpr std::size_t kMovePiece = 1 << 20;

std::uint32_t Read32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

std::uint64_t Read64(const std::uint8_t* bytes) {
    return static_cast<std::uint64_t>(Read32(bytes)) << 32 | Read32(bytes + 4);
}

void Write32(std::uint8_t* bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

void Write64(std::uint8_t* bytes, std::uint64_t value) {
    Write32(bytes, static_cast<std::uint32_t>(value >> 32));
    Write32(bytes + 4, static_cast<std::uint32_t>(value));
}

void Append32(std::vector<std::uint8_t>* out, std::uint32_t value) {
    out->resize(out->size() + 4);
    Write32(out->data() + out->size() - 4, value);
}

// A box: where it starts, the size of its header, its whole size and its type.
struct Box {
    std::uint64_t start = 0;
    std::uint64_t header = 8;
    std::uint64_t size = 0;
    std::uint32_t type = 0;
    std::uint64_t End() const { return start + size; }
};

// The header of the box at `at` in a region that ends at `end`; false for a malformed one.
bool ReadBox(const std::uint8_t* bytes, std::uint64_t at, std::uint64_t end, Box* box) {
    if (end < at + 8) {
        return false;
    }
    box->start = at;
    box->header = 8;
    box->size = Read32(bytes);
    box->type = Read32(bytes + 4);
    if (box->size == 1) {
        if (end < at + 16) {
            return false;
        }
        box->size = Read64(bytes + 8);
        box->header = 16;
    } else if (box->size == 0) {
        box->size = end - at;
    }
    return box->size >= box->header && box->size <= end - at;
}

// The boxes in [begin, end) of a buffer.
std::vector<Box> Children(const std::vector<std::uint8_t>& data, std::uint64_t begin, std::uint64_t end) {
    std::vector<Box> boxes;
    Box box;
    while (begin < end && ReadBox(data.data() + begin, begin, end, &box)) {
        boxes.push_back(box);
        begin = box.End();
    }
    return boxes;
}

// The first box of a type among `boxes` into *found; false when there is none.
bool Child(const std::vector<Box>& boxes, std::uint32_t type, Box* found) {
    for (const Box& box : boxes) {
        if (box.type == type) {
            *found = box;
            return true;
        }
    }
    return false;
}

// The first child of a type of the box `parent`.
bool Child(const std::vector<std::uint8_t>& data, const Box& parent, std::uint32_t type, Box* found) {
    return Child(Children(data, parent.start + parent.header, parent.End()), type, found);
}

// The track ID of a trak box, from its tkhd (version 0: 32-bit times; version 1: 64-bit).
int TrackId(const std::vector<std::uint8_t>& moov, const Box& trak) {
    Box tkhd;
    if (!Child(moov, trak, FourCC("tkhd"), &tkhd) || tkhd.start + tkhd.header >= tkhd.End()) {
        return -1;
    }
    const std::uint64_t body = tkhd.start + tkhd.header;
    const std::uint64_t id = body + (moov[body] == 1 ? 20 : 12);
    return id + 4 <= tkhd.End() ? static_cast<int>(Read32(moov.data() + id)) : -1;
}

// The boxes from moov down to the first sample entry of a track: moov, trak, mdia, minf, stbl,
// stsd and the entry. False when the track or its entry is not there.
bool SampleEntryPath(const std::vector<std::uint8_t>& moov, int track, std::vector<Box>* path) {
    Box root;
    if (!ReadBox(moov.data(), 0, moov.size(), &root)) {
        return false;
    }
    for (const Box& trak : Children(moov, root.header, root.End())) {
        if (trak.type != FourCC("trak") || TrackId(moov, trak) != track) {
            continue;
        }
        *path = {root, trak};
        for (std::uint32_t type : {FourCC("mdia"), FourCC("minf"), FourCC("stbl"), FourCC("stsd")}) {
            Box next;
            if (!Child(moov, path->back(), type, &next)) {
                return false;
            }
            path->push_back(next);
        }
        // stsd: version and flags, the entry count, then the entries.
        const Box& stsd = path->back();
        const std::uint64_t entries = stsd.start + stsd.header + 8;
        Box entry;
        if (entries > stsd.End() || !ReadBox(moov.data() + entries, entries, stsd.End(), &entry)) {
            return false;
        }
        path->push_back(entry);
        return true;
    }
    return false;
}

// Every chunk offset table (stco, co64) of every track.
std::vector<Box> ChunkOffsetTables(const std::vector<std::uint8_t>& moov) {
    std::vector<Box> tables;
    Box root;
    if (!ReadBox(moov.data(), 0, moov.size(), &root)) {
        return tables;
    }
    for (const Box& trak : Children(moov, root.header, root.End())) {
        if (trak.type != FourCC("trak")) {
            continue;
        }
        Box level = trak;
        bool found = true;
        for (std::uint32_t type : {FourCC("mdia"), FourCC("minf"), FourCC("stbl")}) {
            found = found && Child(moov, level, type, &level);
        }
        if (!found) {
            continue;
        }
        for (const Box& table : Children(moov, level.start + level.header, level.End())) {
            if (table.type == FourCC("stco") || table.type == FourCC("co64")) {
                tables.push_back(table);
            }
        }
    }
    return tables;
}

// Adds `shift` to every chunk offset; false (and nothing changed) when a 32-bit one would not fit.
bool ShiftChunkOffsets(std::vector<std::uint8_t>* moov, std::uint64_t shift) {
    const std::vector<Box> tables = ChunkOffsetTables(*moov);
    for (int pass = 0; pass < 2; ++pass) {  // check everything first, then change
        for (const Box& table : tables) {
            const bool wide = table.type == FourCC("co64");
            const std::uint64_t body = table.start + table.header;
            if (body + 8 > table.End()) {
                continue;
            }
            const std::uint64_t count = Read32(moov->data() + body + 4);
            const std::uint64_t width = wide ? 8 : 4;
            const std::uint64_t entries = std::min<std::uint64_t>(count, (table.End() - body - 8) / width);
            for (std::uint64_t i = 0; i < entries; ++i) {
                std::uint8_t* entry = moov->data() + body + 8 + i * width;
                const std::uint64_t offset = wide ? Read64(entry) : Read32(entry);
                if (pass == 0 && !wide && offset + shift > std::numeric_limits<std::uint32_t>::max()) {
                    return false;
                }
                if (pass == 1) {
                    wide ? Write64(entry, offset + shift) : Write32(entry, static_cast<std::uint32_t>(offset + shift));
                }
            }
        }
    }
    return true;
}

// The file's top-level boxes, read from their headers.
bool TopLevelBoxes(int file, std::vector<Box>* boxes) {
    struct stat status;
    if (::fstat(file, &status) != 0) {
        return false;
    }
    const auto length = static_cast<std::uint64_t>(status.st_size);
    std::uint64_t at = 0;
    std::uint8_t header[16];
    while (at < length) {
        const std::uint64_t wanted = std::min<std::uint64_t>(16, length - at);
        if (::pread(file, header, wanted, static_cast<off_t>(at)) != static_cast<ssize_t>(wanted)) {
            return false;
        }
        Box box;
        if (!ReadBox(header, at, length, &box)) {
            return false;
        }
        boxes->push_back(box);
        at = box.End();
    }
    return true;
}

bool ReadWhole(int file, const Box& box, std::vector<std::uint8_t>* bytes) {
    if (box.size > kLargestMoov) {
        return false;
    }
    bytes->resize(box.size);
    return ::pread(file, bytes->data(), bytes->size(), static_cast<off_t>(box.start)) ==
           static_cast<ssize_t>(bytes->size());
}

bool WriteWhole(int file, const std::uint8_t* bytes, std::size_t size, std::uint64_t at) {
    while (size > 0) {
        const ssize_t written = ::pwrite(file, bytes, size, static_cast<off_t>(at));
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        at += static_cast<std::uint64_t>(written);
    }
    return true;
}

// Moves [begin, end) of the file `shift` bytes on, from the end backwards so that nothing is
// overwritten before it is read.
bool MoveOn(int file, std::uint64_t begin, std::uint64_t end, std::uint64_t shift) {
    std::vector<std::uint8_t> piece(kMovePiece);
    while (end > begin) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kMovePiece, end - begin));
        if (::pread(file, piece.data(), size, static_cast<off_t>(end - size)) != static_cast<ssize_t>(size) ||
            !WriteWhole(file, piece.data(), size, end - size + shift)) {
            return false;
        }
        end -= size;
    }
    return true;
}

// A file descriptor closed at the end of its scope (a failed edit's error is reported already).
class OpenFile {
public:
    explicit OpenFile(const std::string& path) : file_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~OpenFile() {
        if (file_ >= 0) {
            ::close(file_);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return file_; }
    bool Close() {
        const int file = file_;
        file_ = -1;
        return ::close(file) == 0;
    }

private:
    int file_;
};

}  // namespace

bool RenameSampleEntries(const std::string& path, const std::vector<int>& tracks, std::uint32_t from,
                         std::uint32_t to, std::string* error) {
    OpenFile file(path);
    std::vector<Box> boxes;
    std::vector<std::uint8_t> moov;
    Box moovBox;
    bool done = file.get() >= 0 && TopLevelBoxes(file.get(), &boxes) && Child(boxes, FourCC("moov"), &moovBox) &&
                ReadWhole(file.get(), moovBox, &moov);
    std::uint8_t name[4];
    Write32(name, to);
    for (int track : tracks) {
        std::vector<Box> route;
        done = done && SampleEntryPath(moov, track, &route) && route.back().type == from &&
               WriteWhole(file.get(), name, 4, moovBox.start + route.back().start + 4);
    }
    done = file.get() >= 0 && file.Close() && done;
    if (!done) {
        *error = "cannot rename the sample entries of " + path;
    }
    return done;
}

bool AppendToSampleEntry(const std::string& path, int track, const std::vector<std::uint8_t>& boxes,
                         std::string* error) {
    *error = "cannot add the VR180 boxes to " + path;
    OpenFile file(path);
    std::vector<Box> top;
    if (file.get() < 0 || !TopLevelBoxes(file.get(), &top) || top.empty() || top.back().type != FourCC("moov")) {
        return false;
    }
    const Box moovBox = top.back();
    std::vector<std::uint8_t> moov;
    std::vector<Box> route;
    if (!ReadWhole(file.get(), moovBox, &moov) || !SampleEntryPath(moov, track, &route)) {
        return false;
    }
    // Into the entry, after its own children; every box on the way there grows as much.
    moov.insert(moov.begin() + static_cast<std::ptrdiff_t>(route.back().End()), boxes.begin(), boxes.end());
    for (const Box& box : route) {
        if (box.header != 8 || box.size + boxes.size() > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        Write32(moov.data() + box.start, static_cast<std::uint32_t>(box.size + boxes.size()));
    }
    // The moov box goes after the file type box, and everything after that moves on by its size.
    const std::uint64_t front = top.front().type == FourCC("ftyp") ? top.front().End() : 0;
    const bool toFront = ShiftChunkOffsets(&moov, moov.size());
    bool done = toFront ? MoveOn(file.get(), front, moovBox.start, moov.size()) &&
                              WriteWhole(file.get(), moov.data(), moov.size(), front)
                        : WriteWhole(file.get(), moov.data(), moov.size(), moovBox.start);
    done = done && ::ftruncate(file.get(), static_cast<off_t>(moovBox.start + moov.size())) == 0;
    done = file.Close() && done;
    if (done) {
        error->clear();
    } else {
        *error += std::string(": ") + std::strerror(errno);
    }
    return done;
}

std::vector<std::uint8_t> StereoVideoBox(bool topBottom) {
    // FullBox st3d: version and flags, then the stereo mode (1 top/bottom, 2 left/right).
    std::vector<std::uint8_t> box;
    Append32(&box, 13);
    Append32(&box, FourCC("st3d"));
    Append32(&box, 0);
    box.push_back(topBottom ? 1 : 2);
    return box;
}

std::vector<std::uint8_t> SphericalVideoBox(std::uint32_t top, std::uint32_t bottom, std::uint32_t left,
                                            std::uint32_t right, const std::string& source) {
    std::vector<std::uint8_t> header;  // svhd: the metadata's source, a C string
    Append32(&header, static_cast<std::uint32_t>(12 + source.size() + 1));
    Append32(&header, FourCC("svhd"));
    Append32(&header, 0);
    header.insert(header.end(), source.begin(), source.end());
    header.push_back(0);
    std::vector<std::uint8_t> projection;  // proj: prhd (yaw, pitch, roll: 0) and equi (the bounds)
    Append32(&projection, 8 + 24 + 28);
    Append32(&projection, FourCC("proj"));
    Append32(&projection, 24);
    Append32(&projection, FourCC("prhd"));
    for (int i = 0; i < 4; ++i) {
        Append32(&projection, 0);  // version and flags, then the pose
    }
    Append32(&projection, 28);
    Append32(&projection, FourCC("equi"));
    Append32(&projection, 0);
    for (std::uint32_t bound : {top, bottom, left, right}) {
        Append32(&projection, bound);
    }
    std::vector<std::uint8_t> box;
    Append32(&box, static_cast<std::uint32_t>(8 + header.size() + projection.size()));
    Append32(&box, FourCC("sv3d"));
    box.insert(box.end(), header.begin(), header.end());
    box.insert(box.end(), projection.begin(), projection.end());
    return box;
}

}  // namespace nuvrel::tool
