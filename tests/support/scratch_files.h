// Files for tests that write something and read it back: whole-file reads and writes, and a
// scratch directory under /tmp that goes away, with everything in it, when its test ends.
// Header-only, so that test binaries which do not link the test support library can use it too.
#ifndef NUVREL_TESTS_SUPPORT_SCRATCH_FILES_H
#define NUVREL_TESTS_SUPPORT_SCRATCH_FILES_H

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace nuvrel::test {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ScratchDirectory {
public:
    // A new directory /tmp/<prefix>_XXXXXX.
    explicit ScratchDirectory(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a scratch directory " + pattern);
        }
        path_ = pattern;
    }
    ~ScratchDirectory() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace nuvrel::test

#endif  // NUVREL_TESTS_SUPPORT_SCRATCH_FILES_H
