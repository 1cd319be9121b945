// Image codecs over the engine file layer: libpng, libjpeg-turbo and
// OpenJPEG wrapped so that every byte comes from (or goes to) a TFile and
// every decoded pixel lands in a buffer sized from checked dimensions.
//
// libpng and libjpeg report fatal errors by jumping back to the point where
// the decode started. Each such decode therefore lives in a function of its
// own whose frame holds no object with a destructor: everything that needs
// cleaning up is kept in a reader object of the caller, so a jump skips no
// destructor and the caller frees what was made on every path.
#include "core/render/imagecodecs.h"

#include <jerror.h>
#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>

#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <system_error>

#include "core/file/file.h"
#include "platform/tempfile.h"
#include "core/base/log.h"
#include "core/file/path.h"
#include "core/base/strformat.h"


namespace TR50 {

void TImagePixels::Reset() {
    data.reset();
    width = height = stride = 0;
    hasAlpha = false;
}

namespace {

// True when a width x height image is inside the decoders' bounds.
bool ImageSizeAllowed(size_t width, size_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

// The log line of an image refused for its size.
void LogImageTooLarge(const char* format, const str& fileName, uint64_t width, uint64_t height) {
    DebugOut(StrFormat("%s image %s of %llu x %llu pixels is larger than the decoder accepts", format,
                       fileName, static_cast<unsigned long long>(width),
                       static_cast<unsigned long long>(height)));
}

// A pixel buffer for width x height 32-bit pixels, or null when it cannot be
// had. The caller has checked the size with ImageSizeAllowed.
std::unique_ptr<uint8_t[]> NewPixelBuffer(size_t width, size_t height) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[width * height * 4]);
}

// Checks the writers' arguments: a positive size, a pitch that covers a row
// and pixels to read.
bool SaveArgumentsValid(int width, int height, int bytePitch, const void* pixels) {
    return pixels && width > 0 && height > 0 &&
           static_cast<int64_t>(bytePitch) >= static_cast<int64_t>(width) * 4;
}

// ---------------------------------------------------------------- PNG ---

struct PngReader {
    const str* fileName = nullptr;
    TFile* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::unique_ptr<uint8_t[]> pixels;
    std::unique_ptr<png_bytep[]> rows;
    size_t width = 0;
    size_t height = 0;
    bool hasAlpha = false;
    // Memory of the caller's for pixels of exactly this size: the rows go
    // there, and an image of another size is refused.
    uint8_t* target = nullptr;
    size_t targetWidth = 0, targetHeight = 0;
};

struct PngWriter {
    TFile* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::unique_ptr<png_bytep[]> rows;
};

[[noreturn]] void PngErrorJump(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void PngIgnoreWarning(png_structp, png_const_charp) {}

void PngReadFromFile(png_structp png, png_bytep data, size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (length > static_cast<size_t>(INT_MAX) ||
        reader->file->Read(data, static_cast<int>(length)) != static_cast<int>(length))
        png_error(png, "Read Error");
}

void PngWriteToFile(png_structp png, png_bytep data, size_t length) {
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    if (length > static_cast<size_t>(INT_MAX) ||
        writer->file->Write(data, static_cast<int>(length)) != static_cast<int>(length))
        png_error(png, "Write Error");
}

void PngFlush(png_structp) {}

// Makes the read structures of r; false, with none left, when they cannot
// be made.
bool CreatePngRead(PngReader& r) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, PngErrorJump, PngIgnoreWarning);
    if (!r.png)
        return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info) {
        png_destroy_read_struct(&r.png, nullptr, nullptr);
        return false;
    }
    return true;
}

// Reads the chunks before the pixels, after the signature; a library error
// jumps to the caller's setjmp.
void ReadPngInfo(PngReader& r) {
    png_set_read_fn(r.png, &r, PngReadFromFile);
    png_set_sig_bytes(r.png, 8);
    png_read_info(r.png, r.info);
}

// Runs the decode after the signature; false on any library error. The read
// structures are destroyed on every path.
bool DecodePng(PngReader& r) {
    if (!CreatePngRead(r))
        return false;
    if (setjmp(png_jmpbuf(r.png))) {
        png_destroy_read_struct(&r.png, &r.info, nullptr);
        return false;
    }
    ReadPngInfo(r);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(r.png, r.info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    if (!ImageSizeAllowed(width, height)) {
        LogImageTooLarge("PNG", *r.fileName, width, height);
        png_error(r.png, "image too large");
    }

    if (bitDepth == 16)
        png_set_strip_16(r.png);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(r.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(r.png);
    if (png_get_valid(r.png, r.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(r.png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(r.png);
    // The filler only lands on rows that still have no alpha after the
    // transparency expansion above.
    if (!(colorType & PNG_COLOR_MASK_ALPHA))
        png_set_filler(r.png, 0xff, PNG_FILLER_AFTER);
    png_set_bgr(r.png);
    double fileGamma = 0.0;
    if (png_get_gAMA(r.png, r.info, &fileGamma))
        png_set_gamma(r.png, 2.2, fileGamma);
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);

    // Whatever the file held, the rows must now be 32-bit pixels.
    if (png_get_bit_depth(r.png, r.info) != 8 || png_get_channels(r.png, r.info) != 4 ||
        png_get_rowbytes(r.png, r.info) != static_cast<size_t>(width) * 4)
        png_error(r.png, "unexpected row layout");

    // A palette file has alpha only through its transparency chunk; an RGB
    // or gray file with one gets alpha bytes but still answers no alpha.
    r.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 ||
                 (colorType == PNG_COLOR_TYPE_PALETTE &&
                  (png_get_color_type(r.png, r.info) & PNG_COLOR_MASK_ALPHA) != 0);

    if (r.target && (r.targetWidth != width || r.targetHeight != height))
        png_error(r.png, "not the size expected");
    if (!r.target)
        r.pixels = NewPixelBuffer(width, height);
    uint8_t* const base = r.target ? r.target : r.pixels.get();
    r.rows.reset(new (std::nothrow) png_bytep[height]);
    if (!base || !r.rows)
        png_error(r.png, "Visual PNG: out of memory");
    for (size_t y = 0; y < height; ++y)
        r.rows[y] = base + y * width * 4;
    png_read_image(r.png, r.rows.get());
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    r.width = width;
    r.height = height;
    return true;
}

bool EncodePng(PngWriter& w, int width, int height, int bytePitch, const uint8_t* pixels) {
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, PngErrorJump, PngIgnoreWarning);
    if (!w.png)
        return false;
    w.info = png_create_info_struct(w.png);
    if (!w.info) {
        png_destroy_write_struct(&w.png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(w.png))) {
        png_destroy_write_struct(&w.png, &w.info);
        return false;
    }
    png_set_write_fn(w.png, &w, PngWriteToFile, PngFlush);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    png_set_bgr(w.png);
    w.rows.reset(new (std::nothrow) png_bytep[static_cast<size_t>(height)]);
    if (!w.rows)
        png_error(w.png, "Visualpng: Out of memory");
    for (size_t y = 0; y < static_cast<size_t>(height); ++y)
        w.rows[y] = const_cast<png_bytep>(pixels + y * static_cast<size_t>(bytePitch));
    png_write_image(w.png, w.rows.get());
    png_write_end(w.png, nullptr);
    png_destroy_write_struct(&w.png, &w.info);
    return true;
}

// --------------------------------------------------------------- JPEG ---

constexpr size_t kJpegBufferBytes = 16384;

// The error manager: every library message goes to the log; a fatal error
// jumps back to the decode or encode that is running.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    // The file decoded, for the memory-limit line; null when encoding.
    const str* fileName = nullptr;
    // Set when the entropy decoder needed data the file did not have.
    bool dataMissing = false;
};

void JpegOutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    DebugOut(StrFormat("%s", text));
}

// The library's default message filter (the first warning and traced
// messages reach the output), noting when image data ran out.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    if (level < 0) {
        if (err->pub.msg_code == JWRN_HIT_MARKER)
            err->dataMissing = true;
        if (err->pub.num_warnings == 0 || err->pub.trace_level >= 3)
            (*err->pub.output_message)(cinfo);
        err->pub.num_warnings++;
    } else if (err->pub.trace_level >= level) {
        (*err->pub.output_message)(cinfo);
    }
}

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*err->pub.output_message)(cinfo);
    // The library's own text ("Backing store not supported") does not say
    // what went wrong: a multi-scan image whose coefficients exceed the
    // memory limit.
    if (err->pub.msg_code == JERR_NO_BACKING_STORE && err->fileName)
        DebugOut(StrFormat("JPEG image %s needs more than %d bytes to decode; saved as a baseline "
                           "(not progressive) JPEG it loads",
                           *err->fileName, static_cast<int>(kJpegMemoryLimit)));
    std::longjmp(err->jump, 1);
}

void InitJpegErrors(JpegErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.emit_message = JpegEmitMessage;
    err.pub.output_message = JpegOutputMessage;
}

// A source manager reading the engine file in blocks. At the end of the
// data it inserts an end-of-image marker, as the library's own file source
// does, and notes that the data ran out.
struct JpegFileSource {
    jpeg_source_mgr pub;
    TFile* file = nullptr;
    bool startOfFile = true;
    bool ranOut = false;
    JOCTET buffer[kJpegBufferBytes];
};

void JpegInitSource(j_decompress_ptr cinfo) {
    reinterpret_cast<JpegFileSource*>(cinfo->src)->startOfFile = true;
}

boolean JpegFillInput(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<JpegFileSource*>(cinfo->src);
    // Past the end the library may ask again and again (once per block of
    // missing data); the file is not asked again.
    int got = src->ranOut ? 0 : src->file->Read(src->buffer, static_cast<int>(kJpegBufferBytes));
    if (got <= 0) {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
        src->ranOut = true;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<size_t>(got);
    src->startOfFile = false;
    return TRUE;
}

void JpegSkipInput(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<JpegFileSource*>(cinfo->src);
    if (count <= 0)
        return;
    while (static_cast<size_t>(count) > src->pub.bytes_in_buffer) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        JpegFillInput(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void JpegTermSource(j_decompress_ptr) {}

struct JpegReader {
    const str* fileName = nullptr;
    TFile* file = nullptr;
    jpeg_decompress_struct cinfo{};
    JpegErrorManager err{};
    JpegFileSource source{};
    std::unique_ptr<uint8_t[]> pixels;
    size_t width = 0;
    size_t height = 0;
};

bool DecodeJpeg(JpegReader& r) {
    InitJpegErrors(r.err);
    r.err.fileName = r.fileName;
    r.cinfo.err = &r.err.pub;
    if (setjmp(r.err.jump)) {
        jpeg_destroy_decompress(&r.cinfo);
        return false;
    }
    jpeg_create_decompress(&r.cinfo);
    r.cinfo.mem->max_memory_to_use = kJpegMemoryLimit;
    r.source.file = r.file;
    r.source.pub.init_source = JpegInitSource;
    r.source.pub.fill_input_buffer = JpegFillInput;
    r.source.pub.skip_input_data = JpegSkipInput;
    r.source.pub.resync_to_restart = jpeg_resync_to_restart;
    r.source.pub.term_source = JpegTermSource;
    r.source.pub.bytes_in_buffer = 0;
    r.source.pub.next_input_byte = nullptr;
    r.cinfo.src = &r.source.pub;

    jpeg_read_header(&r.cinfo, TRUE);
    if (!ImageSizeAllowed(r.cinfo.image_width, r.cinfo.image_height)) {
        LogImageTooLarge("JPEG", *r.fileName, r.cinfo.image_width, r.cinfo.image_height);
        jpeg_destroy_decompress(&r.cinfo);
        return false;
    }
    r.cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&r.cinfo);
    // Data that ended while the header or (for progressive files) the scans
    // were read leaves no complete image.
    bool truncated = r.source.ranOut;
    const size_t width = r.cinfo.output_width;
    const size_t height = r.cinfo.output_height;
    if (r.cinfo.output_components != 4)
        ERREXIT(&r.cinfo, JERR_CONVERSION_NOTIMPL);
    if (!ImageSizeAllowed(width, height))
        ERREXIT1(&r.cinfo, JERR_IMAGE_TOO_BIG, static_cast<int>(kMaxImageSide));
    r.pixels = NewPixelBuffer(width, height);
    if (!r.pixels)
        ERREXIT1(&r.cinfo, JERR_OUT_OF_MEMORY, 0);
    while (r.cinfo.output_scanline < height) {
        JSAMPROW row = r.pixels.get() + static_cast<size_t>(r.cinfo.output_scanline) * width * 4;
        if (jpeg_read_scanlines(&r.cinfo, &row, 1) != 1)
            ERREXIT(&r.cinfo, JERR_INPUT_EOF);
    }
    truncated = truncated || r.err.dataMissing;
    if (truncated) {
        jpeg_destroy_decompress(&r.cinfo);
        return false;
    }
    jpeg_finish_decompress(&r.cinfo);
    jpeg_destroy_decompress(&r.cinfo);
    r.width = width;
    r.height = height;
    return true;
}

// A destination manager writing the engine file in blocks; a short write is
// a library error.
struct JpegFileDestination {
    jpeg_destination_mgr pub;
    TFile* file = nullptr;
    JOCTET buffer[kJpegBufferBytes];
};

void JpegInitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegFileDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kJpegBufferBytes;
}

boolean JpegEmptyOutput(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegFileDestination*>(cinfo->dest);
    if (dest->file->Write(dest->buffer, static_cast<int>(kJpegBufferBytes)) !=
        static_cast<int>(kJpegBufferBytes))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kJpegBufferBytes;
    return TRUE;
}

void JpegTermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegFileDestination*>(cinfo->dest);
    int count = static_cast<int>(kJpegBufferBytes - dest->pub.free_in_buffer);
    if (count > 0 && dest->file->Write(dest->buffer, count) != count)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct JpegWriter {
    TFile* file = nullptr;
    jpeg_compress_struct cinfo{};
    JpegErrorManager err{};
    JpegFileDestination dest{};
};

// The JPEG quality of a texture quality: quality x 100, truncated, kept in
// 0..100 (the library makes 0 into 1); a value that is not a number is 0.
int JpegQuality(float quality) {
    double scaled = static_cast<double>(quality) * 100.0;
    if (!(scaled > 0.0))
        return 0;
    if (scaled >= 100.0)
        return 100;
    return static_cast<int>(scaled);
}

bool EncodeJpeg(JpegWriter& w, int quality, int width, int height, int bytePitch,
                const uint8_t* pixels) {
    InitJpegErrors(w.err);
    w.cinfo.err = &w.err.pub;
    if (setjmp(w.err.jump)) {
        jpeg_destroy_compress(&w.cinfo);
        return false;
    }
    jpeg_create_compress(&w.cinfo);
    w.dest.file = w.file;
    w.dest.pub.init_destination = JpegInitDestination;
    w.dest.pub.empty_output_buffer = JpegEmptyOutput;
    w.dest.pub.term_destination = JpegTermDestination;
    w.cinfo.dest = &w.dest.pub;
    w.cinfo.image_width = static_cast<JDIMENSION>(width);
    w.cinfo.image_height = static_cast<JDIMENSION>(height);
    w.cinfo.input_components = 4;
    w.cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&w.cinfo);
    jpeg_set_quality(&w.cinfo, quality, TRUE);
    jpeg_start_compress(&w.cinfo, TRUE);
    while (w.cinfo.next_scanline < w.cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(w.cinfo.next_scanline) *
                                                         static_cast<size_t>(bytePitch));
        jpeg_write_scanlines(&w.cinfo, &row, 1);
    }
    jpeg_finish_compress(&w.cinfo);
    jpeg_destroy_compress(&w.cinfo);
    return true;
}

// ----------------------------------------------------------- JPEG-2000 ---

const TJpeg2000Format kJpeg2000Formats[] = {
    {"jp2", "JPEG-2000 JP2 File Format Syntax (ISO/IEC 15444-1)"},
    {"jpc", "JPEG-2000 Code Stream Syntax (ISO/IEC 15444-1)"},
};
constexpr int kJpeg2000FormatCount = 2;
std::atomic<int> s_registeredJpeg2000Formats{0};

constexpr OPJ_SIZE_T kJpeg2000StreamBuffer = 65536;

OPJ_SIZE_T Jpeg2000Read(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* file = static_cast<TFile*>(user);
    int want = count > static_cast<OPJ_SIZE_T>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    int got = file->Read(buffer, want);
    return got > 0 ? static_cast<OPJ_SIZE_T>(got) : static_cast<OPJ_SIZE_T>(-1);
}

// Moves forward (or back) within the file; answers the distance moved, -1
// when the file would be left.
OPJ_OFF_T Jpeg2000Skip(OPJ_OFF_T count, void* user) {
    auto* file = static_cast<TFile*>(user);
    int64_t here = file->Tell();
    int64_t target = here + count;
    if (here < 0 || target < 0 || target > file->GetLength() ||
        !file->Seek(static_cast<int>(target), kSeekStart))
        return -1;
    return count;
}

OPJ_BOOL Jpeg2000Seek(OPJ_OFF_T position, void* user) {
    auto* file = static_cast<TFile*>(user);
    if (position < 0 || position > file->GetLength())
        return OPJ_FALSE;
    return file->Seek(static_cast<int>(position), kSeekStart) ? OPJ_TRUE : OPJ_FALSE;
}

// A buffered input stream of the library over the engine file, which stays
// open (and owned by the caller) until the stream is destroyed.
opj_stream_t* CreateEngineStream(TFile* file) {
    opj_stream_t* stream = opj_stream_create(kJpeg2000StreamBuffer, OPJ_TRUE);
    if (!stream)
        return nullptr;
    opj_stream_set_user_data(stream, file, nullptr);
    opj_stream_set_user_data_length(stream, static_cast<OPJ_UINT64>(file->GetLength()));
    opj_stream_set_read_function(stream, Jpeg2000Read);
    opj_stream_set_skip_function(stream, Jpeg2000Skip);
    opj_stream_set_seek_function(stream, Jpeg2000Seek);
    return stream;
}

void Jpeg2000Quiet(const char*, void*) {}

// The registered format whose signature starts the data, or -1.
int DetectJpeg2000Format(const uint8_t* head, size_t length) {
    static const uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                              0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    static const uint8_t kCodeStreamSignature[4] = {0xFF, 0x4F, 0xFF, 0x51};
    const int registered = s_registeredJpeg2000Formats.load();
    if (registered > 0 && length >= sizeof kJp2Signature &&
        std::memcmp(head, kJp2Signature, sizeof kJp2Signature) == 0)
        return 0;
    if (registered > 1 && length >= sizeof kCodeStreamSignature &&
        std::memcmp(head, kCodeStreamSignature, sizeof kCodeStreamSignature) == 0)
        return 1;
    return -1;
}

// One sample as an 8-bit value: signed samples are offset to unsigned,
// out-of-range values clamped, then wide samples shifted right and narrow
// ones left.
inline uint8_t Jpeg2000Sample(OPJ_INT32 value, OPJ_UINT32 precision, bool isSigned) {
    int64_t v = value;
    if (isSigned)
        v += int64_t{1} << (precision - 1);
    const int64_t top = (int64_t{1} << precision) - 1;
    if (v < 0)
        v = 0;
    else if (v > top)
        v = top;
    if (precision > 8)
        return static_cast<uint8_t>(v >> (precision - 8));
    return static_cast<uint8_t>(v << (8 - precision));
}

// Writes byte offset (0..3) of every pixel from the component, or fills it
// with the value when there is no component.
void FillJpeg2000Channel(uint8_t* pixels, size_t count, int offset, const opj_image_comp_t* comp,
                         uint8_t fill) {
    uint8_t* out = pixels + offset;
    if (!comp) {
        for (size_t i = 0; i < count; ++i, out += 4)
            *out = fill;
        return;
    }
    const bool isSigned = comp->sgnd != 0;
    for (size_t i = 0; i < count; ++i, out += 4)
        *out = Jpeg2000Sample(comp->data[i], comp->prec, isSigned);
}

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Reads count bytes at the position; false when the file has fewer.
bool ReadAt(TFile& file, uint64_t position, uint8_t* out, int count) {
    return position <= static_cast<uint64_t>(INT_MAX) && file.Seek(static_cast<int>(position), kSeekStart) &&
           file.Read(out, count) == count;
}

// The offset of the code stream: 0 for a bare code stream, the contents of
// the first "jp2c" box of a box file. Boxes are walked forward only, at most
// kMaxJpeg2000Boxes of them.
constexpr int kMaxJpeg2000Boxes = 64;

bool FindCodeStream(TFile& file, int format, uint64_t* start) {
    if (format == 1) {
        *start = 0;
        return true;
    }
    const uint64_t length = static_cast<uint64_t>(file.GetLength());
    uint64_t position = 0;
    for (int box = 0; box < kMaxJpeg2000Boxes && position + 8 <= length; ++box) {
        uint8_t header[16];
        if (!ReadAt(file, position, header, 8))
            return false;
        uint64_t boxLength = BigEndian32(header);
        uint64_t headerLength = 8;
        if (boxLength == 1) {
            if (!ReadAt(file, position + 8, header + 8, 8))
                return false;
            boxLength = (uint64_t{BigEndian32(header + 8)} << 32) | BigEndian32(header + 12);
            headerLength = 16;
        } else if (boxLength == 0) {
            boxLength = length - position;
        }
        if (std::memcmp(header + 4, "jp2c", 4) == 0) {
            *start = position + headerLength;
            return true;
        }
        if (boxLength < headerLength || boxLength > length - position)
            return false;
        position += boxLength;
    }
    return false;
}

// Checks the code stream's size marker before the library sees it: each
// side at most maxSide (and within the decoder's bounds), at most
// kMaxJpeg2000Tiles tiles and kMaxJpeg2000Components components, and no
// more samples (components x pixels) than a four-channel image of
// maxSide x maxSide has. The library prepares per-tile, per-component state
// while it reads the header and then works over every sample, so a small
// stream that claims a huge image or grid would otherwise cost seconds and
// gigabytes before anything could refuse it.
constexpr uint64_t kMaxJpeg2000Tiles = 1024;
constexpr uint32_t kMaxJpeg2000Components = 16;
constexpr uint64_t kJpeg2000SamplesPerPixel = 4;
// The library keeps every sample as a 32-bit value while it decodes. Its
// buffers may take no more than the largest texture any path makes
// (kMaxImageSide x kMaxImageSide pixels of 4 bytes): beyond that an image
// costs more memory, and time, than any texture it could become.
constexpr uint64_t kJpeg2000BytesPerSample = 4;
constexpr uint64_t kMaxJpeg2000DecoderBytes = uint64_t(kMaxImageSide) * kMaxImageSide * 4;

bool Jpeg2000HeaderAllowed(TFile& file, int format, const str& fileName, size_t maxSide) {
    uint64_t start = 0;
    uint8_t siz[42];
    if (!FindCodeStream(file, format, &start) || !ReadAt(file, start, siz, sizeof siz))
        return false;
    // SOC, SIZ, Lsiz, Rsiz, then the eight sizes and the component count.
    if (siz[0] != 0xFF || siz[1] != 0x4F || siz[2] != 0xFF || siz[3] != 0x51)
        return false;
    const uint64_t x1 = BigEndian32(siz + 8), y1 = BigEndian32(siz + 12);
    const uint64_t x0 = BigEndian32(siz + 16), y0 = BigEndian32(siz + 20);
    const uint64_t tileWidth = BigEndian32(siz + 24), tileHeight = BigEndian32(siz + 28);
    const uint64_t tileX0 = BigEndian32(siz + 32), tileY0 = BigEndian32(siz + 36);
    const uint32_t components = (uint32_t{siz[40]} << 8) | siz[41];
    if (x1 <= x0 || y1 <= y0 || tileWidth == 0 || tileHeight == 0 || tileX0 > x0 || tileY0 > y0)
        return false;
    const uint64_t width = x1 - x0, height = y1 - y0;
    if (!ImageSizeAllowed(width, height) || width > maxSide || height > maxSide) {
        LogImageTooLarge("JPEG-2000", fileName, width, height);
        return false;
    }
    if (components < 1)
        return false;
    if (components > kMaxJpeg2000Components) {
        DebugOut(StrFormat("JPEG-2000 image %s has %u components; at most %u are decoded", fileName,
                           static_cast<unsigned>(components), static_cast<unsigned>(kMaxJpeg2000Components)));
        return false;
    }
    // Both counts stay below 2^32, so their product cannot wrap.
    const uint64_t tilesAcross = (x1 - tileX0 + tileWidth - 1) / tileWidth;
    const uint64_t tilesDown = (y1 - tileY0 + tileHeight - 1) / tileHeight;
    if (tilesAcross * tilesDown > kMaxJpeg2000Tiles) {
        DebugOut(StrFormat("JPEG-2000 image %s has %llu tiles; at most %llu are decoded", fileName,
                           static_cast<unsigned long long>(tilesAcross * tilesDown),
                           static_cast<unsigned long long>(kMaxJpeg2000Tiles)));
        return false;
    }
    const uint64_t side = maxSide;
    if (components * width * height > kJpeg2000SamplesPerPixel * side * side) {
        DebugOut(StrFormat("JPEG-2000 image %s has %u components of %llu x %llu pixels, more than a %llu x %llu "
                           "texture holds",
                           fileName, static_cast<unsigned>(components), static_cast<unsigned long long>(width),
                           static_cast<unsigned long long>(height), static_cast<unsigned long long>(side),
                           static_cast<unsigned long long>(side)));
        return false;
    }
    if (components * width * height * kJpeg2000BytesPerSample > kMaxJpeg2000DecoderBytes) {
        DebugOut(StrFormat("JPEG-2000 image %s has %u components of %llu x %llu pixels; decoding them would take "
                           "more than %llu MiB",
                           fileName, static_cast<unsigned>(components), static_cast<unsigned long long>(width),
                           static_cast<unsigned long long>(height),
                           static_cast<unsigned long long>(kMaxJpeg2000DecoderBytes >> 20)));
        return false;
    }
    return true;
}

struct Jpeg2000Reader {
    TFile* file = nullptr;
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;

    ~Jpeg2000Reader() {
        if (image)
            opj_image_destroy(image);
        if (codec)
            opj_destroy_codec(codec);
        if (stream)
            opj_stream_destroy(stream);
    }
};

bool Jpeg2000ComponentUsable(const opj_image_comp_t& comp, size_t width, size_t height) {
    return comp.data && comp.w == width && comp.h == height && comp.prec >= 1 && comp.prec <= 32;
}

}  // namespace

// ---------------------------------------------------------- interfaces ---

namespace {

// Opens a PNG file and reads past its signature: false for a file that
// cannot be opened or is not a PNG.
bool OpenPng(const str& fileName, TFile& file) {
    if (!file.Open(fileName, kFileModeRead))
        return false;
    uint8_t signature[8];
    return file.Read(signature, 8) == 8 && png_sig_cmp(signature, 0, 8) == 0;
}

// Decodes a PNG file through the reader (into its target when it has one).
bool DecodePngFile(const str& fileName, PngReader& reader) {
    TFile file;
    if (!OpenPng(fileName, file))
        return false;
    reader.fileName = &fileName;
    reader.file = &file;
    return DecodePng(reader);
}

}  // namespace

bool LoadPng(const str& fileName, TImagePixels& out) {
    out.Reset();
    PngReader reader;
    if (!DecodePngFile(fileName, reader))
        return false;
    out.data = std::move(reader.pixels);
    out.width = reader.width;
    out.height = reader.height;
    out.stride = reader.width * 4;
    out.hasAlpha = reader.hasAlpha;
    return true;
}

bool LoadPngToMemory(const str& fileName, uint8_t* pixels, size_t width, size_t height, bool& hasAlpha) {
    hasAlpha = false;
    if (!pixels || width == 0 || height == 0)
        return false;
    PngReader reader;
    reader.target = pixels;
    reader.targetWidth = width;
    reader.targetHeight = height;
    if (!DecodePngFile(fileName, reader))
        return false;
    hasAlpha = reader.hasAlpha;
    return true;
}

bool ReadPngHeader(const str& fileName, TImageHeader& out) {
    out = TImageHeader{};
    TFile file;
    if (!OpenPng(fileName, file))
        return false;
    PngReader r;
    r.fileName = &fileName;
    r.file = &file;
    if (!CreatePngRead(r))
        return false;
    if (setjmp(png_jmpbuf(r.png))) {
        png_destroy_read_struct(&r.png, &r.info, nullptr);
        return false;
    }
    ReadPngInfo(r);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(r.png, r.info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    // The same answer as the decoder's: alpha samples, or a palette with a
    // transparency chunk.
    const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 ||
                          (colorType == PNG_COLOR_TYPE_PALETTE && png_get_valid(r.png, r.info, PNG_INFO_tRNS));
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    if (!ImageSizeAllowed(width, height))
        return false;
    out.width = width;
    out.height = height;
    out.hasAlpha = hasAlpha;
    return true;
}

bool LoadJpeg(const str& fileName, TImagePixels& out) {
    out.Reset();
    TFile file;
    if (!file.Open(fileName, kFileModeRead))
        return false;
    auto reader = std::make_unique<JpegReader>();
    reader->fileName = &fileName;
    reader->file = &file;
    if (!DecodeJpeg(*reader))
        return false;
    out.data = std::move(reader->pixels);
    out.width = reader->width;
    out.height = reader->height;
    out.stride = reader->width * 4;
    out.hasAlpha = false;
    return true;
}

bool LoadJpeg2000(const str& fileName, TImagePixels& out) { return LoadJpeg2000Within(fileName, out, kMaxImageSide); }

bool LoadJpeg2000Within(const str& fileName, TImagePixels& out, size_t maxSide) {
    out.Reset();
    TFile file;
    if (!file.Open(fileName, kFileModeRead))
        return false;
    uint8_t head[12] = {};
    int headBytes = file.Read(head, sizeof head);
    int format = DetectJpeg2000Format(head, headBytes > 0 ? static_cast<size_t>(headBytes) : 0);
    if (format < 0 || !Jpeg2000HeaderAllowed(file, format, fileName, maxSide) || !file.Seek(0, kSeekStart))
        return false;

    Jpeg2000Reader r;
    r.file = &file;
    r.stream = CreateEngineStream(&file);
    if (!r.stream)
        return false;

    r.codec = opj_create_decompress(format == 0 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!r.codec)
        return false;
    opj_set_info_handler(r.codec, Jpeg2000Quiet, nullptr);
    opj_set_warning_handler(r.codec, Jpeg2000Quiet, nullptr);
    opj_set_error_handler(r.codec, Jpeg2000Quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(r.codec, &parameters) || !opj_read_header(r.stream, r.codec, &r.image) ||
        !r.image) {
        DebugOut(StrFormat("JPEG-2000 image %s could not be decoded (its header is damaged)", fileName));
        return false;
    }

    // Bounds and layout are checked on the header, before the library makes
    // the component buffers.
    if (r.image->x1 <= r.image->x0 || r.image->y1 <= r.image->y0 || r.image->numcomps == 0 ||
        !r.image->comps)
        return false;
    const size_t width = r.image->x1 - r.image->x0;
    const size_t height = r.image->y1 - r.image->y0;
    if (!ImageSizeAllowed(width, height) || width > maxSide || height > maxSide ||
        r.image->numcomps > kMaxJpeg2000Components ||
        r.image->numcomps * static_cast<uint64_t>(width) * height >
            kJpeg2000SamplesPerPixel * static_cast<uint64_t>(maxSide) * maxSide)
        return false;
    for (OPJ_UINT32 i = 0; i < r.image->numcomps; ++i) {
        if (r.image->comps[i].dx != 1 || r.image->comps[i].dy != 1)
            return false;
    }
    if (!opj_decode(r.codec, r.stream, r.image) || !opj_end_decompress(r.codec, r.stream)) {
        DebugOut(StrFormat("JPEG-2000 image %s could not be decoded (damaged or cut short)", fileName));
        return false;
    }
    for (OPJ_UINT32 i = 0; i < r.image->numcomps; ++i) {
        if (!Jpeg2000ComponentUsable(r.image->comps[i], width, height))
            return false;
    }

    // Colour components in file order, and the alpha component: the one
    // marked as alpha, else the one after the colour (or gray) components.
    // The library marks opacity (1), premultiplied opacity (2) and channels
    // of unspecified meaning (65535); the last are neither colour nor alpha.
    const opj_image_comp_t* colour[3] = {nullptr, nullptr, nullptr};
    const opj_image_comp_t* alpha = nullptr;
    int colourCount = 0;
    for (OPJ_UINT32 i = 0; i < r.image->numcomps; ++i) {
        const opj_image_comp_t* comp = &r.image->comps[i];
        if ((comp->alpha == 1 || comp->alpha == 2) && !alpha)
            alpha = comp;
        else if (comp->alpha == 0 && colourCount < 3)
            colour[colourCount++] = comp;
    }
    const OPJ_COLOR_SPACE space = r.image->color_space;
    const bool gray = space == OPJ_CLRSPC_GRAY ||
                      ((space == OPJ_CLRSPC_UNKNOWN || space == OPJ_CLRSPC_UNSPECIFIED) &&
                       colourCount < 3);
    if (!alpha) {
        const OPJ_UINT32 alphaIndex = gray ? 1 : 3;
        if (r.image->numcomps > alphaIndex)
            alpha = &r.image->comps[alphaIndex];
    }

    std::unique_ptr<uint8_t[]> pixels = NewPixelBuffer(width, height);
    if (!pixels)
        return false;
    const size_t count = width * height;
    if (gray) {
        const opj_image_comp_t* level = colour[0] ? colour[0] : &r.image->comps[0];
        for (int offset = 0; offset < 3; ++offset)
            FillJpeg2000Channel(pixels.get(), count, offset, level, 0);
    } else {
        // Bytes blue, green, red: the third, second and first colour component.
        for (int offset = 0; offset < 3; ++offset)
            FillJpeg2000Channel(pixels.get(), count, offset, colour[2 - offset], 0);
    }
    FillJpeg2000Channel(pixels.get(), count, 3, alpha, 255);

    out.data = std::move(pixels);
    out.width = width;
    out.height = height;
    out.stride = width * 4;
    out.hasAlpha = alpha != nullptr;
    return true;
}

namespace {

// Runs encode on a part file beside the destination and puts it in the
// destination's place only when every byte was stored, so a failed save
// leaves no empty or cut file behind and an older file stays as it was.
// Memory files and other names without a disk location are written in place.
bool SaveThroughPartFile(const str& fileName, const std::function<bool(TFile&)>& encode) {
    const str finalPath = ResolvePath(fileName, false);
    const char* location = finalPath.c_str();
    if (!location[0] || location[0] == '@' || location[0] == '&') {
        TFile file;
        if (!file.Open(fileName, kFileModeWrite))
            return false;
        bool ok = encode(file);
        return file.Close() && ok;
    }
    // The part file gets the folders a write to the destination would get.
    TFile part;
    std::string partPath, targetPath;
    if (!part.OpenTemporaryBeside(fileName, &partPath, &targetPath))
        return false;
    bool ok = encode(part);
    ok = part.Close() && ok;
    std::error_code error;
    if (ok) {
        std::filesystem::rename(partPath, targetPath, error);
        ok = !error;
    }
    if (!ok)
        std::filesystem::remove(partPath, error);
    EndTemporaryFile(partPath);
    return ok;
}

}  // namespace

bool SavePng(const str& fileName, float /*quality*/, int width, int height, int bytePitch,
             const void* pixels) {
    if (!SaveArgumentsValid(width, height, bytePitch, pixels))
        return false;
    return SaveThroughPartFile(fileName, [&](TFile& file) {
        PngWriter writer;
        writer.file = &file;
        return EncodePng(writer, width, height, bytePitch, static_cast<const uint8_t*>(pixels));
    });
}

bool SaveJpeg(const str& fileName, float quality, int width, int height, int bytePitch,
              const void* pixels) {
    if (!SaveArgumentsValid(width, height, bytePitch, pixels))
        return false;
    return SaveThroughPartFile(fileName, [&](TFile& file) {
        auto writer = std::make_unique<JpegWriter>();
        writer->file = &file;
        return EncodeJpeg(*writer, JpegQuality(quality), width, height, bytePitch,
                          static_cast<const uint8_t*>(pixels));
    });
}

bool LoadPvr(const str& imageName, const str& maskName) {
    DebugOut(StrFormat("PVR textures can not be loaded on devices other than iPhone. Color = %s\tAlpha = %s",
                       imageName, maskName));
    return false;
}

void RegisterJpeg2000Formats() { s_registeredJpeg2000Formats.store(kJpeg2000FormatCount); }

void ReleaseJpeg2000Formats() { s_registeredJpeg2000Formats.store(0); }

const TJpeg2000Format* GetJpeg2000Format(int index) {
    if (index < 0 || index >= s_registeredJpeg2000Formats.load())
        return nullptr;
    return &kJpeg2000Formats[index];
}

}  // namespace TR50
