// Raw buffer files: byte-exact round trips, partial reads, and open failures with their log lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nuvrel.h"
#include "support/log_capture.h"

namespace {

// Runs Dump_to_file and Load_from_file on real files and checks the returned counts, the bytes and
// the captured log. SetUp gives each test a new directory and a cleared log, and TearDown deletes
// the directory, so tests share neither files nor messages. Write and Read use C++ streams instead
// of the library, which lets a test check one library call without relying on the other; only the
// round trip pairs the two.
class RawFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/nuvrel-raw-XXXXXX";
        directory_ = mkdtemp(pattern);
        nuvrel::test::ClearLog();
    }
    void TearDown() override { std::system(("rm -rf '" + directory_ + "'").c_str()); }

    std::string Path(const char* name) const { return directory_ + "/" + name; }

    static void Write(const std::string& path, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before a test loads it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string directory_;
};

TEST_F(RawFileTest, DumpThenLoadRoundTripsEveryByteValue) {
    std::vector<unsigned char> bytes(4096 + 7);
    // 131 is odd, so any 256 consecutive bytes take all 256 values (7, 138, 13, ...), including
    // zero and the line-end bytes that text handling could alter.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    std::string path = Path("frame.nv21");
    EXPECT_EQ(Dump_to_file(path.data(), bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    std::vector<unsigned char> loaded(bytes.size());
    EXPECT_EQ(Load_from_file(path.data(), loaded.data(), static_cast<int>(loaded.size())),
              static_cast<int>(loaded.size()));
    EXPECT_EQ(loaded, bytes);
    EXPECT_TRUE(nuvrel::test::CapturedLog().empty());
}

TEST_F(RawFileTest, LoadReadsAtMostSizeAndKeepsTheRestOfAShortRead) {
    std::string path = Path("abc");
    Write(path, "abcdef");
    std::vector<unsigned char> buffer(4, '-');
    EXPECT_EQ(Load_from_file(path.data(), buffer.data(), 4), 4);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "abcd");
    std::vector<unsigned char> longer(9, '-');
    // Asking for 9 bytes of a 6-byte file returns 6, and the last three dashes show that the rest
    // of the buffer is left alone.
    EXPECT_EQ(Load_from_file(path.data(), longer.data(), 9), 6);
    EXPECT_EQ(std::string(longer.begin(), longer.end()), "abcdef---");
    EXPECT_EQ(Load_from_file(path.data(), longer.data(), 0), 0);
}

TEST_F(RawFileTest, LoadOpensReadOnlyFiles) {
    std::string path = Path("readonly");
    Write(path, "xyz");
    // Without write permission, an ordinary user's open succeeds only if it asks for reading
    // alone.
    chmod(path.c_str(), 0444);
    std::vector<unsigned char> buffer(3);
    EXPECT_EQ(Load_from_file(path.data(), buffer.data(), 3), 3);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "xyz");
}

TEST_F(RawFileTest, DumpCreatesOrReplacesTheWholeFile) {
    std::string path = Path("out");
    unsigned char bytes[] = {1, 2, 3};
    EXPECT_EQ(Dump_to_file(path.data(), bytes, 0), 0);
    EXPECT_EQ(Read(path), "");
    // The old content is 30 bytes, so a dump that did not truncate would leave 27 of them after
    // the new three.
    Write(path, "a much longer previous content");
    EXPECT_EQ(Dump_to_file(path.data(), bytes, 3), 3);
    EXPECT_EQ(Read(path), std::string("\1\2\3"));
}

TEST_F(RawFileTest, OpenFailuresLogTheirLineAndChangeNothing) {
    std::string missing = Path("missing");
    std::vector<unsigned char> buffer(4, 'k');
    EXPECT_EQ(Load_from_file(missing.data(), buffer.data(), 4), -1);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "kkkk");
    std::string noDirectory = Path("no/such/dir/out");
    EXPECT_EQ(Dump_to_file(noDirectory.data(), buffer.data(), 4), -1);
    // The failed dump must not have created even the first missing parent directory.
    EXPECT_NE(access(Path("no").c_str(), F_OK), 0);

    const auto log = nuvrel::test::CapturedLog();
    // Stops the test here on a wrong count, because the lines below index both entries.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].priority, 4);
    EXPECT_EQ(log[0].tag, "QUIL");
    EXPECT_EQ(log[0].message, "read error : " + missing + "\n");
    EXPECT_EQ(log[1].priority, 4);
    EXPECT_EQ(log[1].tag, "QUIL");
    EXPECT_EQ(log[1].message, "open error : " + noDirectory + "\n");
}

// A full device fails the write either in fwrite (more bytes than the stdio buffer holds) or only
// when the buffered bytes are flushed at the end (fewer): both must count as short, and bytes that
// never left the buffer as none written.
TEST_F(RawFileTest, DumpToAFullDeviceReportsAShortWrite) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    struct Case {
        int size;
        bool fitsTheStdioBuffer;
    };
    for (const Case& c : {Case{1, true}, Case{100, true}, Case{1000, true}, Case{100000, false}}) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(c.size), 1);
        char path[] = "/dev/full";
        const int written = Dump_to_file(path, bytes.data(), c.size);
        EXPECT_LT(written, c.size) << c.size << " bytes";
        EXPECT_GE(written, 0) << c.size << " bytes";
        // The 100000-byte case may return any count from 0 to 99999, so only the buffered sizes
        // are held to exactly 0.
        if (c.fitsTheStdioBuffer) {
            EXPECT_EQ(written, 0) << c.size << " bytes";
        }
    }
}

}  // namespace
