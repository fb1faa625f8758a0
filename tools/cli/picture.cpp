// NV21 to RGB and PNG writing through libpng; see picture.h.
#include "picture.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "output_file.h"

namespace nuvrel::tool {

namespace {

// The conversion below overshoots at both ends: with neutral chroma, luma 255 gives 278 and luma 0
// gives -19, which become 255 and 0. A bare cast would wrap them around.
std::uint8_t Clamp8(int value) {
    return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// libpng reports errors by longjmp; the message is kept for the caller.
struct PngErrorState {
    std::jmp_buf jump;
    // Holds a copy of libpng's text, cut to 255 characters and a terminator, so that it can still
    // be read after the jump.
    char message[256];
};

// libpng requires that an error handler does not return, hence the jump back into EncodePng, which
// frees the structures.
void OnPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    std::longjmp(state->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// PNG bytes gathered in memory; the file is written whole by OutputFile.
void OnPngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* bytes = static_cast<std::string*>(png_get_io_ptr(png));
    bytes->append(reinterpret_cast<const char*>(data), length);
}

// Memory needs no flush, but the function must be given: libpng's default would treat the string
// pointer as a FILE.
void OnPngFlush(png_structp) {}

}  // namespace

void Nv21ToRgb(const std::uint8_t* nv21, int width, int height, std::vector<std::uint8_t>* rgb) {
    rgb->resize(static_cast<std::size_t>(width) * height * 3);
    // The chroma plane follows the luma directly, in rows of `width` bytes holding V, U pairs, one
    // pair for each 2 x 2 pixels. The indexing counts on an even width.
    const std::uint8_t* chroma = nv21 + static_cast<std::size_t>(width) * height;
    // BT.601 video range in 16.16 fixed point: 1.164 (Y - 16), plus 1.596 V for red,
    // -0.813 V - 0.392 U for green and 2.017 U for blue, V and U centred on 128.
    constexpr int kLuma = 76309;
    constexpr int kVRed = 104597;
    constexpr int kVGreen = 53279;
    constexpr int kUGreen = 25675;
    constexpr int kUBlue = 132201;
    // Half of 65536, so that the shift rounds to nearest: luma 235 comes to 16711671, which would
    // shift down to 254, and with the half added gives 255.
    constexpr int kHalf = 1 << 15;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* lumaRow = nv21 + static_cast<std::size_t>(y) * width;
        const std::uint8_t* chromaRow = chroma + static_cast<std::size_t>(y / 2) * width;
        std::uint8_t* out = rgb->data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const int luma = (lumaRow[x] - 16) * kLuma + kHalf;
            // Clearing the lowest bit finds the pair's start: columns 4 and 5 both read V at 4 and
            // U at 5.
            const int v = chromaRow[x & ~1] - 128;
            const int u = chromaRow[(x & ~1) + 1] - 128;
            out[3 * x + 0] = Clamp8((luma + kVRed * v) >> 16);
            out[3 * x + 1] = Clamp8((luma - kVGreen * v - kUGreen * u) >> 16);
            out[3 * x + 2] = Clamp8((luma + kUBlue * u) >> 16);
        }
    }
}

bool EncodePng(const std::uint8_t* rgb, int width, int height, std::string* png, std::string* error,
               const PngMetadata& metadata) {
    png->clear();
    PngErrorState state{};
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
    png_infop info = writer != nullptr ? png_create_info_struct(writer) : nullptr;
    if (writer == nullptr || info == nullptr) {
        png_destroy_write_struct(&writer, nullptr);
        *error = "out of memory";
        return false;
    }
    // An error in any libpng call below comes back here with a nonzero value. The jump runs no
    // destructors, so no object that needs one may be created between here and the end of the
    // writing.
    if (setjmp(state.jump) != 0) {
        png_destroy_write_struct(&writer, &info);
        *error = state.message;
        return false;
    }
    png_set_write_fn(writer, png, OnPngWrite, OnPngFlush);
    // The pictures are large and smooth; a light compression keeps the demo quick.
    png_set_compression_level(writer, 3);
    png_set_IHDR(writer, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!metadata.exif.empty()) {
        png_set_eXIf_1(writer, info, static_cast<png_uint_32>(metadata.exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(metadata.exif.data())));
    }
    if (!metadata.iccProfile.empty()) {
        png_set_iCCP(writer, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(metadata.iccProfile.data()),
                     static_cast<png_uint_32>(metadata.iccProfile.size()));
    }
    png_text xmp{};
    if (!metadata.xmp.empty()) {
        xmp.compression = PNG_ITXT_COMPRESSION_NONE;
        // The keyword by which readers recognise XMP in an iTXt chunk; it must be spelled exactly
        // so.
        xmp.key = const_cast<char*>("XML:com.adobe.xmp");
        xmp.text = const_cast<char*>(metadata.xmp.c_str());
        xmp.itxt_length = metadata.xmp.size();
        xmp.lang = const_cast<char*>("");
        xmp.lang_key = const_cast<char*>("");
        png_set_text(writer, info, &xmp, 1);
    }
    // Writes the chunks that precede the pixels, so the profile, EXIF and XMP must be set before
    // this call.
    png_write_info(writer, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(writer, rgb + static_cast<std::size_t>(y) * width * 3);
    }
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    return true;
}

bool WritePng(const std::string& path, const std::uint8_t* rgb, int width, int height, std::string* error,
              const PngMetadata& metadata) {
    std::string png;
    if (!EncodePng(rgb, width, height, &png, error, metadata)) {
        *error = "cannot write " + path + ": " + *error;
        return false;
    }
    // Opened only after the encoding succeeded, so a picture that cannot be encoded leaves no
    // file. If a step fails, Commit is not reached and the output does not get its name.
    OutputFile file;
    return file.Open(path, error) && file.Write(png.data(), png.size(), error) && file.Commit(error);
}

// For video range samples only, as Nv21ToRgb expects; the full-range frames of PhotoSource would
// come out with too much contrast.
bool WriteNv21Png(const std::string& path, const std::uint8_t* nv21, int width, int height, std::string* error) {
    std::vector<std::uint8_t> rgb;
    Nv21ToRgb(nv21, width, height, &rgb);
    return WritePng(path, rgb.data(), width, height, error);
}

}  // namespace nuvrel::tool
