// Image codecs: PNG kinds by pixels and alpha answer, JPEG and JPEG-2000
// decoding, the writers (JPEG quality tables, PNG colour type), the ".pvr"
// refusal, and damaged or truncated files of each format failing cleanly.
// Every image is made here with the libraries' own encoders.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "file/files_fixture.h"
#include "core/file/path.h"
#include "core/render/imagecodecs.h"
#include "support/jpegfixture.h"
#include "support/logcapture.h"
#include "support/bytes.h"

namespace {

using namespace TR50;
using namespace TR50Test;

// ------------------------------------------------------------ fixtures ---

struct PngSpec {
    // The defaults describe one 8-bit RGB pixel, for which rows must hold three bytes. A case sets
    // only what differs from that.
    int width = 1;
    int height = 1;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    std::string rows;  // packed rows as the file stores them (big-endian 16-bit)
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;        // tRNS of a palette image
    std::optional<png_color_16> transparentKey;  // tRNS of an RGB or gray image
    // Left empty, no gamma chunk is written at all, which is not the same as writing a gamma of 1.
    std::optional<double> gamma;
    bool interlaced = false;
};

// libpng calls this for each piece of the file it has ready. The io pointer is the string handed
// to png_set_write_fn, so the pieces gather there in order.
void AppendToString(png_structp png, png_bytep data, size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

std::string MakePng(const PngSpec& spec) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then gives a nonzero
    // value. The structures are freed, the test is marked as failed and the caller gets an empty
    // string.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "the test image could not be made";
        return std::string();
    }
    png_set_write_fn(png, &out, AppendToString, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.paletteAlpha.empty())
        png_set_tRNS(png, info, spec.paletteAlpha.data(), static_cast<int>(spec.paletteAlpha.size()),
                     nullptr);
    if (spec.transparentKey) {
        png_color_16 key = *spec.transparentKey;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (spec.gamma)
        png_set_gAMA(png, info, *spec.gamma);
    png_write_info(png, info);
    // The row length is taken from the data and not computed from the format, so it also holds for
    // packed pixels: four 2-bit gray pixels in one row are one byte. It requires rows to hold
    // exactly height rows of equal length.
    const size_t rowBytes = spec.rows.size() / static_cast<size_t>(spec.height);
    std::vector<png_bytep> rows;
    for (int y = 0; y < spec.height; ++y)
        rows.push_back(reinterpret_cast<png_bytep>(const_cast<char*>(spec.rows.data())) + y * rowBytes);
    // Takes all rows at once, because an interlaced file is written in several passes that each
    // visit the image again.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// An output stream of OpenJPEG over a string (the JP2 writer seeks back).
struct MemoryOut {
    std::string bytes;
    // Where the next write goes. It can lie before the end of the bytes after a seek back.
    size_t position = 0;
};

// Writes over what is there and grows the string only past its end. With 100 bytes and the
// position at 40, writing 4 bytes changes bytes 40 to 43 and leaves the length at 100.
OPJ_SIZE_T MemoryWrite(void* data, OPJ_SIZE_T count, void* user) {
    auto* out = static_cast<MemoryOut*>(user);
    if (out->bytes.size() < out->position + count)
        out->bytes.resize(out->position + count);
    std::memcpy(&out->bytes[out->position], data, count);
    out->position += count;
    return count;
}

// Moves on without writing. A skip past the end fills the gap with zeros, so the string always
// covers the position reached.
OPJ_OFF_T MemorySkip(OPJ_OFF_T count, void* user) {
    auto* out = static_cast<MemoryOut*>(user);
    out->position += static_cast<size_t>(count);
    if (out->bytes.size() < out->position)
        out->bytes.resize(out->position);
    return count;
}

// Only moves the position; the string keeps its length. Writing resumes at the new place and grows
// the string there if it needs to.
OPJ_BOOL MemorySeek(OPJ_OFF_T position, void* user) {
    static_cast<MemoryOut*>(user)->position = static_cast<size_t>(position);
    return OPJ_TRUE;
}

struct J2kComponent {
    int precision = 8;
    bool isSigned = false;
    bool alpha = false;
    // 2 means that the component has one sample for every two pixels in each direction.
    int subsample = 1;
    std::vector<int> samples;  // width x height values (of the sub-sampled size)
};

struct J2kSpec {
    bool boxFormat = true;  // "jp2" boxes, else a bare code stream
    int width = 2;
    int height = 2;
    OPJ_COLOR_SPACE space = OPJ_CLRSPC_GRAY;
    std::vector<J2kComponent> components;
};

// Encodes without loss, so the decoding tests can demand exact bytes.
std::string MakeJpeg2000(const J2kSpec& spec) {
    std::vector<opj_image_cmptparm_t> params(spec.components.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const J2kComponent& c = spec.components[i];
        params[i] = {};
        params[i].dx = params[i].dy = c.subsample;
        // Rounded up, so that a partly covered sample still exists: 5 pixels at a sub-sampling of
        // 2 give (5 + 1) / 2 = 3 samples.
        params[i].w = (spec.width + c.subsample - 1) / c.subsample;
        params[i].h = (spec.height + c.subsample - 1) / c.subsample;
        params[i].prec = c.precision;
        params[i].sgnd = c.isSigned;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(params.size()), params.data(), spec.space);
    image->x0 = image->y0 = 0;
    image->x1 = spec.width;
    image->y1 = spec.height;
    for (size_t i = 0; i < params.size(); ++i) {
        // The mark is stored in the boxes of the "jp2" format. A bare code stream has no place for
        // it.
        image->comps[i].alpha = spec.components[i].alpha ? 1 : 0;
        const std::vector<int>& s = spec.components[i].samples;
        // Samples that are not given become 0, so a case that only cares about sizes can leave
        // them out.
        for (size_t k = 0; k < params[i].w * params[i].h; ++k)
            image->comps[i].data[k] = k < s.size() ? s[k] : 0;
    }
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    // A rate of 0 asks for lossless coding.
    parameters.tcp_rates[0] = 0;
    parameters.cp_disto_alloc = 1;
    parameters.numresolution = 1;
    // The colour transform works on the first three components together, so it is switched on only
    // when there are three.
    parameters.tcp_mct = params.size() >= 3 ? 1 : 0;
    opj_codec_t* codec = opj_create_compress(spec.boxFormat ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    MemoryOut out;
    // OPJ_FALSE makes this an output stream. Its three callbacks share the MemoryOut below as user
    // data, with no free function because it lives on the stack.
    opj_stream_t* stream = opj_stream_create(65536, OPJ_FALSE);
    opj_stream_set_user_data(stream, &out, nullptr);
    opj_stream_set_write_function(stream, MemoryWrite);
    opj_stream_set_skip_function(stream, MemorySkip);
    opj_stream_set_seek_function(stream, MemorySeek);
    // Each step needs the one before it, and the chain stops at the first that fails. The
    // library's objects are freed afterwards in either case.
    bool ok = opj_setup_encoder(codec, &parameters, image) && opj_start_compress(codec, image, stream) &&
              opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    EXPECT_TRUE(ok) << "the test image could not be made";
    return ok ? out.bytes : std::string();
}

// The BGRA bytes of a decoded image as a vector, for comparisons.
std::vector<int> PixelBytes(const TImagePixels& pixels) {
    // Ints rather than bytes, so that a mismatch is printed as numbers and the expected lists can
    // be written as plain integers.
    std::vector<int> out;
    for (size_t i = 0; i < pixels.ByteSize(); ++i)
        out.push_back(pixels.data[i]);
    return out;
}

// Gives each test a temporary folder, "user:" names that write into it, and the JPEG-2000 formats
// registered.
class ImageCodecTest : public FileSystemTest {
protected:
    void SetUp() override {
        FileSystemTest::SetUp();
        // Writes go to "user:" names, which land in the folder "user" here.
        std::filesystem::create_directories(temp_ / "user");
        SetFileSystemFolders(str((temp_ / "user").c_str()), str(), str());
        // Without this LoadJpeg2000 refuses every file, as
        // Jpeg2000RefusesSubsampledAndUnregisteredFormats shows.
        RegisterJpeg2000Formats();
    }

    // Writes the bytes to a file in the temporary folder and answers its
    // engine path.
    std::string Put(const std::string& name, const std::string& bytes) {
        WriteBytes(temp_ / name, bytes);
        return "::" + (temp_ / name);
    }
};

// ----------------------------------------------------------------- PNG ---

struct PngCase {
    const char* what;
    PngSpec spec;
    std::vector<int> bgra;  // expected bytes of the decoded image
    bool hasAlpha;
    // Largest difference allowed per byte. Exact by default; the gamma cases allow 1 because their
    // values are rounded results of a power.
    int tolerance = 0;
};

// The rows are written in the file's own layout and the expected bytes in the decoded one: blue,
// green, red, alpha for each pixel. The disabled seed writer at the end uses the same list.
std::vector<PngCase> PngCases() {
    std::vector<PngCase> cases;
    {
        PngSpec s;
        s.width = 2;
        s.rows = Bytes({10, 20, 30, 40, 50, 60});
        cases.push_back({"RGB gets a filler 255 and blue-green-red order", s,
                         {30, 20, 10, 255, 60, 50, 40, 255}, false});
    }
    {
        PngSpec s;
        s.width = 2;
        s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        s.rows = Bytes({10, 20, 30, 0, 40, 50, 60, 128});
        cases.push_back({"RGBA keeps its alpha", s, {30, 20, 10, 0, 60, 50, 40, 128}, true});
    }
    {
        PngSpec s;
        s.width = 2;
        s.colorType = PNG_COLOR_TYPE_PALETTE;
        s.palette = {{1, 2, 3}, {200, 100, 50}};
        // One index per byte. Entry 1 comes first, so the expected bytes start with 200, 100, 50
        // turned round.
        s.rows = Bytes({0x01, 0x00});
        cases.push_back({"palette without transparency is opaque", s, {50, 100, 200, 255, 3, 2, 1, 255},
                         false});
    }
    {
        PngSpec s;
        s.width = 2;
        s.colorType = PNG_COLOR_TYPE_PALETTE;
        s.palette = {{1, 2, 3}, {200, 100, 50}};
        // One alpha per palette entry, and not per pixel.
        s.paletteAlpha = {0, 180};
        s.rows = Bytes({0x00, 0x01});
        cases.push_back({"palette with transparency answers alpha", s, {3, 2, 1, 0, 50, 100, 200, 180},
                         true});
    }
    {
        PngSpec s;
        s.width = 2;
        s.rows = Bytes({10, 20, 30, 40, 50, 60});
        // The fields are palette index, red, green, blue and gray. The key 40, 50, 60 equals the
        // second pixel, which becomes transparent. The alpha answer stays false all the same,
        // since it does not follow from the decoded bytes.
        s.transparentKey = png_color_16{0, 40, 50, 60, 0};
        cases.push_back({"RGB colour key gives alpha 0 but answers no alpha", s,
                         {30, 20, 10, 255, 60, 50, 40, 0}, false});
    }
    {
        PngSpec s;
        s.width = 2;
        s.colorType = PNG_COLOR_TYPE_GRAY;
        s.rows = Bytes({7, 99});
        // For a gray image the last field, gray, is the one that counts. 99 matches the second
        // pixel.
        s.transparentKey = png_color_16{0, 0, 0, 0, 99};
        cases.push_back({"gray colour key gives alpha 0 but answers no alpha", s,
                         {7, 7, 7, 255, 99, 99, 99, 0}, false});
    }
    {
        PngSpec s;
        s.width = 2;
        s.bitDepth = 16;
        // The low byte is cut off and not rounded in: 0x12AB gives 0x12, and the second pixel's
        // green 0x00FF gives 0x00 although it lies nearest to 0x01.
        s.rows = Bytes({0x12, 0xAB, 0x34, 0xCD, 0x56, 0xEF, 0xFF, 0x01, 0x00, 0xFF, 0x80, 0x80});
        cases.push_back({"16-bit channels keep their high byte", s,
                         {0x56, 0x34, 0x12, 255, 0x80, 0x00, 0xFF, 255}, false});
    }
    {
        PngSpec s;
        s.width = 4;
        s.colorType = PNG_COLOR_TYPE_GRAY;
        s.bitDepth = 2;
        // Four pixels of two bits in one byte, the leftmost in the highest bits. The values 0 to 3
        // are scaled by 85 so that the largest becomes 255.
        s.rows = Bytes({0x1B});  // 00 01 10 11
        cases.push_back({"2-bit gray expands to 0, 85, 170, 255", s,
                         {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}, false});
    }
    {
        PngSpec s;
        s.width = 2;
        s.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
        s.rows = Bytes({20, 0, 240, 77});
        cases.push_back({"gray with alpha", s, {20, 20, 20, 0, 240, 240, 240, 77}, true});
    }
    {
        PngSpec s;
        s.width = 2;
        s.colorType = PNG_COLOR_TYPE_GRAY;
        s.rows = Bytes({128, 64});
        // The samples are linear, so they get brighter: 128 becomes 255 * (128 / 255) ^ 0.4545,
        // about 186, and 64 becomes about 136.
        s.gamma = 1.0;
        // 255 * (v / 255) ^ (1 / 2.2)
        cases.push_back({"linear gamma is corrected to 2.2", s, {186, 186, 186, 255, 136, 136, 136, 255},
                         false, 1});
    }
    {
        PngSpec s;
        s.width = 2;
        s.colorType = PNG_COLOR_TYPE_GRAY;
        s.rows = Bytes({128, 64});
        // The file already holds samples encoded for 2.2, so the two exponents cancel out and 128
        // stays 128.
        s.gamma = 1.0 / 2.2;
        cases.push_back({"a gamma of 1/2.2 leaves the samples", s, {128, 128, 128, 255, 64, 64, 64, 255},
                         false, 1});
    }
    {
        PngSpec s;
        s.width = 3;
        s.height = 3;
        s.interlaced = true;
        // 3 x 3 pixels of three bytes, all 27 values different (0 to 234), so a pixel that an
        // interlace pass puts in the wrong place is noticed.
        for (int i = 0; i < 27; ++i)
            s.rows.push_back(static_cast<char>(i * 9));
        std::vector<int> bgra;
        // Pixel p has its red at byte p * 3. Pixel 1 is stored as 27, 36, 45 and so is expected as
        // 45, 36, 27, 255.
        for (int p = 0; p < 9; ++p)
            bgra.insert(bgra.end(), {(p * 3 + 2) * 9, (p * 3 + 1) * 9, p * 3 * 9, 255});
        cases.push_back({"interlaced rows land in place", s, bgra, false});
    }
    return cases;
}

TEST_F(ImageCodecTest, PngKindsDecodeToBgraWithTheirAlphaAnswer) {
    for (const PngCase& c : PngCases()) {
        SCOPED_TRACE(c.what);
        std::string path = Put("kind.png", MakePng(c.spec));
        TImagePixels pixels;
        const bool loaded = LoadPng(str(path.c_str()), pixels);
        // A case that does not load is reported and skipped, so the others still run and nothing
        // below reads pixels that are not there.
        EXPECT_TRUE(loaded);
        if (!loaded)
            continue;
        EXPECT_EQ(pixels.width, static_cast<size_t>(c.spec.width));
        EXPECT_EQ(pixels.height, static_cast<size_t>(c.spec.height));
        // Rows are packed without padding, which PixelBytes relies on when it reads the image as
        // one run of bytes.
        EXPECT_EQ(pixels.stride, pixels.width * 4);
        EXPECT_EQ(pixels.hasAlpha, c.hasAlpha);
        std::vector<int> got = PixelBytes(pixels);
        EXPECT_EQ(got.size(), c.bgra.size());
        // Keeps the loop below from indexing past the shorter of the two lists.
        if (got.size() != c.bgra.size())
            continue;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.bgra[i], c.tolerance) << "byte " << i;
        // Into memory of the caller's: the same bytes and answer.
        std::vector<uint8_t> memory(pixels.ByteSize());
        // Starts as the opposite of the expected answer, so the check below passes only if the
        // loader really sets it.
        bool alpha = !c.hasAlpha;
        const bool loadedToMemory =
            LoadPngToMemory(str(path.c_str()), memory.data(), pixels.width, pixels.height, alpha);
        EXPECT_TRUE(loadedToMemory);
        if (!loadedToMemory)
            continue;
        EXPECT_EQ(alpha, c.hasAlpha);
        EXPECT_EQ(std::vector<uint8_t>(pixels.data.get(), pixels.data.get() + pixels.ByteSize()), memory);
    }
}

// Decoding into the caller's memory gives LoadPng's pixels and alpha
// answer, for an image of exactly the size given only.
TEST_F(ImageCodecTest, PngsDecodeIntoMemoryOfTheirOwnSizeOnly) {
    PngSpec s;
    s.width = 3;
    s.height = 2;
    s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    // 24 bytes are 3 x 2 pixels of four channels, with values from 0 to 230 that all differ.
    for (int i = 0; i < 24; ++i)
        s.rows.push_back(static_cast<char>(i * 10));
    const std::string path = Put("into.png", MakePng(s));
    TImagePixels whole;
    ASSERT_TRUE(LoadPng(str(path.c_str()), whole));
    struct Case {
        const char* what;
        size_t width, height;
        bool decodes;
    } cases[] = {
        {"its own size", 3, 2, true},
        {"narrower", 2, 2, false},
        {"wider", 4, 2, false},
        {"shorter", 3, 1, false},
        {"taller", 3, 3, false},
        {"no size", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is only as large as the size claimed, so a decoder that ignored that size
        // would write past it. At least one byte keeps data() from being null for the 0 x 0 case;
        // null has its own check below.
        std::vector<uint8_t> memory(std::max<size_t>(c.width * c.height * 4, 1), 0xEE);
        bool alpha = true;
        EXPECT_EQ(LoadPngToMemory(str(path.c_str()), memory.data(), c.width, c.height, alpha), c.decodes);
        if (!c.decodes) continue;
        EXPECT_TRUE(alpha);
        EXPECT_EQ(std::vector<uint8_t>(whole.data.get(), whole.data.get() + whole.ByteSize()), memory);
    }
    bool alpha = true;
    EXPECT_FALSE(LoadPngToMemory(str(path.c_str()), nullptr, 3, 2, alpha));
    // Large enough for 3 x 2 pixels, so that the refusal can only come from the contents of the
    // file.
    uint8_t spare[24];
    EXPECT_FALSE(LoadPngToMemory(str(Put("text.png", "not a PNG at all").c_str()), spare, 3, 2, alpha));
    // The flag was true before these calls, so a failed load must have set it to false itself.
    EXPECT_FALSE(alpha);
}

TEST_F(ImageCodecTest, ImagesLoadFromPacksAndMemoryFiles) {
    PngSpec s;
    s.width = 2;
    s.rows = Bytes({10, 20, 30, 40, 50, 60});
    const std::string png = MakePng(s);
    const std::string jpeg = MakeJpeg({});
    J2kSpec j;
    j.components = {{8, false, false, 1, {1, 2, 3, 4}}};
    const std::string jp2 = MakeJpeg2000(j);
    WritePack(temp_ / "assets/images.cvp", {{"images/a.png", png}, {"images/b.jpg", jpeg}, {"images/c.jp2", jp2}});
    // Makes the entries of the pack available under their own names, without the folder or the
    // pack in the path.
    IndexFolder(str((temp_ / "assets").c_str()), str());

    TImagePixels pixels;
    EXPECT_TRUE(LoadPng("images/a.png", pixels));
    EXPECT_EQ(pixels.width, 2u);
    // The entry is stored in lower case. Finding it this way shows that the case of the letters
    // does not matter.
    EXPECT_TRUE(LoadJpeg("IMAGES/B.JPG", pixels));
    EXPECT_EQ(pixels.width, 2u);
    EXPECT_TRUE(LoadJpeg2000("images/c.jp2", pixels));
    EXPECT_EQ(pixels.width, 2u);

    RegisterMemoryFile("memory.png", png.data(), png.size());
    EXPECT_TRUE(LoadPng("memory.png", pixels));
    EXPECT_EQ(PixelBytes(pixels), (std::vector<int>{30, 20, 10, 255, 60, 50, 40, 255}));
    RegisterMemoryFile("memory.png", nullptr, 0);
}

// Every prefix of a file, and the file with single bytes spoiled, must fail
// or decode without touching memory outside the buffers (the sanitizer build
// checks the latter); prefixes shorter than shortestAccepted must fail. The
// damaged copies are memory files, so the loop costs no disk traffic.
template <typename Loader>
void ExpectDamageHandled(const std::string& bytes, Loader load, size_t shortestAccepted) {
    // One object is used for all loads, starting with the pixels of the undamaged file. A load
    // that fails must therefore empty it and not just leave it alone.
    TImagePixels pixels;
    std::string copy = bytes;
    RegisterMemoryFile("damaged.img", copy.data(), copy.size());
    // Without this check a file that never loads would pass every test below.
    ASSERT_TRUE(load("damaged.img", pixels)) << "the undamaged file must load";
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        copy = bytes.substr(0, cut);
        RegisterMemoryFile("damaged.img", copy.data(), copy.size());
        bool ok = load("damaged.img", pixels);
        // From shortestAccepted on, a cut file may load or fail; such cuts are made only to see
        // that they do no harm.
        if (cut < shortestAccepted) {
            EXPECT_FALSE(ok) << "a file cut to " << cut << " of " << bytes.size() << " bytes";
            EXPECT_TRUE(pixels.Empty());
        }
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        copy = bytes;
        // XOR with a nonzero value always changes the byte. Each round spoils a fresh copy, so
        // there is one wrong byte at a time.
        copy[at] = static_cast<char>(copy[at] ^ 0x5A);
        RegisterMemoryFile("damaged.img", copy.data(), copy.size());
        // A spoiled byte may go unnoticed or even change the size, so success is allowed, provided
        // that the buffer fits the size reported.
        if (load("damaged.img", pixels))
            EXPECT_EQ(pixels.ByteSize(), pixels.width * pixels.height * 4);
        else
            EXPECT_TRUE(pixels.Empty());
    }
    RegisterMemoryFile("damaged.img", nullptr, 0);
}

TEST_F(ImageCodecTest, DamagedPngFailsCleanly) {
    PngSpec s;
    s.width = 5;
    s.height = 4;
    s.colorType = PNG_COLOR_TYPE_PALETTE;
    s.palette = {{1, 2, 3}, {4, 5, 6}};
    // Covers the first palette entry only; the entries without a value count as opaque.
    s.paletteAlpha = {0};
    // 5 x 4 pixels, one index byte each, all of them entry 1.
    s.rows = std::string(20, '\1');
    const std::string bytes = MakePng(s);
    // The image data ends before the end chunk, which the loader never reads.
    const size_t iend = bytes.size() - 12;
    ExpectDamageHandled(bytes, LoadPng, iend);

    TImagePixels pixels;
    EXPECT_FALSE(LoadPng(str(("::" + (temp_ / "missing.png")).c_str()), pixels));
    EXPECT_FALSE(LoadPng(str(Put("text.png", "not a PNG at all").c_str()), pixels));
}

TEST_F(ImageCodecTest, SavePngWritesRgbaAndReadsBack) {
    // 3 x 2 pixels in rows of 16 bytes: the pitch is wider than the row.
    std::vector<uint8_t> pixels(32, 0xEE);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 12; ++i)
            pixels[y * 16 + i] = static_cast<uint8_t>(y * 50 + i * 7);
    const std::string path = "user:saved.png";
    ASSERT_TRUE(SavePng(str(path.c_str()), 0.5f, 3, 2, 16, pixels.data()));

    std::string file = ReadAll(temp_ / "user/saved.png");
    ASSERT_GT(file.size(), 26u);
    // The header's fields have fixed places: 8 bytes of signature, 8 of chunk length and name,
    // then width and height of 4 bytes each. That puts the bit depth at 24 and the colour type at
    // 25.
    EXPECT_EQ(static_cast<int>(file[24]), 8) << "bit depth";
    EXPECT_EQ(static_cast<int>(file[25]), PNG_COLOR_TYPE_RGB_ALPHA) << "colour type";

    TImagePixels back;
    ASSERT_TRUE(LoadPng(str(path.c_str()), back));
    EXPECT_TRUE(back.hasAlpha);
    ASSERT_EQ(back.width, 3u);
    ASSERT_EQ(back.height, 2u);
    // Compares only the 12 pixel bytes of each row. The loaded image is packed while the source
    // advances by its pitch of 16.
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(0, std::memcmp(back.Row(y), pixels.data() + y * 16, 12)) << "row " << y;

    // Three pixels need 12 bytes, so a pitch of 8 cannot hold a row. The next line tries a width
    // of 0.
    EXPECT_FALSE(SavePng(str(path.c_str()), 0, 3, 2, 8, pixels.data())) << "pitch shorter than a row";
    EXPECT_FALSE(SavePng(str(path.c_str()), 0, 0, 2, 16, pixels.data()));
    EXPECT_FALSE(SavePng("common:no-common-folder.png", 0, 3, 2, 16, pixels.data()));
}

// ---------------------------------------------------------------- JPEG ---

TEST_F(ImageCodecTest, JpegDecodesToBgrxWithOpaqueFourthByte) {
    struct Case {
        const char* what;
        JpegSpec spec;
    };
    JpegSpec gray;
    gray.components = 1;
    JpegSpec progressive;
    progressive.progressive = true;
    const Case cases[] = {{"colour", JpegSpec{}}, {"gray", gray}, {"progressive", progressive}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImagePixels pixels;
        const bool loaded = LoadJpeg(str(Put("small.jpg", MakeJpeg(c.spec)).c_str()), pixels);
        EXPECT_TRUE(loaded);
        if (!loaded)
            continue;
        EXPECT_EQ(pixels.width, 2u);
        EXPECT_EQ(pixels.height, 2u);
        // 2 x 2 pixels of four bytes, whatever the number of components in the file. The check
        // also guards the loop below.
        EXPECT_EQ(pixels.ByteSize(), 16u);
        if (pixels.ByteSize() != 16u)
            continue;
        EXPECT_FALSE(pixels.hasAlpha);
        // Starts at 3 in steps of 4, which visits just the fourth byte of each pixel.
        for (size_t i = 3; i < 16; i += 4)
            EXPECT_EQ(pixels.data[i], 255) << "byte " << i;
    }

    // A red, green and blue band: the bytes come out blue, green, red.
    JpegSpec bands;
    // Three bands of 8 pixels. x / 8 is the band a pixel belongs to, and only the channel with
    // that number is 255.
    bands.width = 24;
    bands.height = 8;
    bands.quality = 100;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x)
            for (int band = 0; band < 3; ++band)
                bands.samples.push_back(x / 8 == band ? 255 : 0);
    TImagePixels pixels;
    ASSERT_TRUE(LoadJpeg(str(Put("bands.jpg", MakeJpeg(bands)).c_str()), pixels));
    // A row and columns well inside the bands, since lossy coding blurs the colours near the
    // edges. The tolerance of 8 covers what remains.
    const uint8_t* row = pixels.Row(4);
    const int expected[3][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};  // B, G, R at x = 3, 11, 19
    for (int band = 0; band < 3; ++band)
        for (int byte = 0; byte < 3; ++byte)
            EXPECT_NEAR(row[(3 + band * 8) * 4 + byte], expected[band][byte], 8) << band << "," << byte;
}

TEST_F(ImageCodecTest, DamagedJpegFailsCleanlyWithLoggedMessages) {
    JpegSpec spec;
    spec.width = 16;
    spec.height = 16;
    const std::string bytes = MakeJpeg(spec);
    // Any cut that loses image data fails; only the end marker may go.
    ExpectDamageHandled(bytes, LoadJpeg, bytes.size() - 2);

    LogCapture log;
    TImagePixels pixels;
    // The decoder library treats a file that ends early as a warning and would fill in the rest.
    // The loader must turn that into a failure.
    EXPECT_FALSE(LoadJpeg(str(Put("half.jpg", bytes.substr(0, bytes.size() / 2)).c_str()), pixels));
    EXPECT_TRUE(log.Contains("Premature end of JPEG file")) << log.Text();
    EXPECT_TRUE(LoadJpeg(str(Put("noend.jpg", bytes.substr(0, bytes.size() - 2)).c_str()), pixels))
        << "a file that lacks only its end marker still decodes";

    JpegSpec progressive = spec;
    progressive.progressive = true;
    const std::string p = MakeJpeg(progressive);
    // A progressive file holds the whole picture in successive scans, so two thirds of it could
    // still give a coarse image. That is refused as well.
    EXPECT_FALSE(LoadJpeg(str(Put("cut.jpg", p.substr(0, p.size() * 2 / 3)).c_str()), pixels));
    EXPECT_TRUE(pixels.Empty());

    EXPECT_FALSE(LoadJpeg(str(Put("text.jpg", "not a JPEG at all").c_str()), pixels));
    // The log was opened after the damage loop above, so the lines it holds come from the loads in
    // this part of the test.
    EXPECT_TRUE(log.Contains("Not a JPEG file")) << log.Text();
    EXPECT_FALSE(LoadJpeg(str(Put("empty.jpg", "").c_str()), pixels));
    EXPECT_FALSE(LoadJpeg(str(("::" + (temp_ / "missing.jpg")).c_str()), pixels));
}

// Overwrites four bytes in place, the highest first: 9000 is 0x2328 and is stored as 00 00 23 28.
// The string must already reach to at + 4.
void PutBigEndian32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Images whose headers claim more than the bounds are refused with a log
// line before pixels are decoded; so are JPEG-2000 streams with a huge tile
// grid.
TEST_F(ImageCodecTest, OversizedImagesAreRefusedBeforeDecoding) {
    PngSpec png;
    png.rows = Bytes({1, 2, 3});
    std::string wide = MakePng(png);
    // The width follows 8 bytes of signature and 8 of chunk length and name, hence offset 16.
    PutBigEndian32(wide, 16, 9000);  // IHDR width, then a CRC that matches
    // The checksum covers the chunk's name and its 13 data bytes, 17 in all from offset 12, and is
    // stored right after them at 29. Were it left wrong, the file would be refused for that and
    // not for its width.
    PutBigEndian32(wide, 29, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(&wide[12]), 17)));

    JpegSpec jpeg;
    jpeg.width = jpeg.height = 16;
    std::string tall = MakeJpeg(jpeg);
    const size_t sof = tall.find("\xFF\xC0", 2);
    ASSERT_NE(sof, std::string::npos);
    // After the two marker bytes come two of length and one of precision, so the height is at 5
    // and 6. 0x40 0x00 is 16384.
    tall[sof + 5] = static_cast<char>(0x40), tall[sof + 6] = 0;  // SOF0 height 16384

    J2kSpec j2k;
    j2k.components = {{8, false, false, 1, {1, 2, 3, 4}}};
    std::string box = MakeJpeg2000(j2k);
    // The start marker followed by the size marker. They are searched for because the boxes of the
    // "jp2" format come first.
    const size_t siz = box.find("\xFF\x4F\xFF\x51");
    ASSERT_NE(siz, std::string::npos);
    // From the start marker: two bytes each for the two markers, the length and the capabilities,
    // then Xsiz.
    PutBigEndian32(box, siz + 8, 9000);  // Xsiz
    j2k.boxFormat = false;
    j2k.width = j2k.height = 64;
    std::string tiles = MakeJpeg2000(j2k);
    // A bare code stream starts at offset 0, so the tile sides are at fixed places. 64 x 64 pixels
    // in tiles of 1 x 1 make 4096 tiles.
    PutBigEndian32(tiles, 24, 1), PutBigEndian32(tiles, 28, 1);  // 1 x 1 tiles: 4,096 of them

    const struct {
        const char* what;
        std::string name;
        std::string bytes;
        bool (*load)(const str&, TImagePixels&);
        // Whether the line about the size is expected. The tile case is refused too, but not with
        // that wording, and the comparison below checks both directions.
        bool logged;
    } cases[] = {
        {"PNG 9000 wide", "wide.png", wide, LoadPng, true},
        {"JPEG 16384 tall", "tall.jpg", tall, LoadJpeg, true},
        {"JPEG-2000 9000 wide", "wide.jp2", box, LoadJpeg2000, true},
        {"JPEG-2000 with 4,096 tiles", "tiles.jpc", tiles, LoadJpeg2000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        TImagePixels pixels;
        EXPECT_FALSE(c.load(str(Put(c.name, c.bytes).c_str()), pixels));
        EXPECT_TRUE(pixels.Empty());
        EXPECT_EQ(log.Contains("larger than the decoder accepts"), c.logged) << log.Text();
    }
}

// The texture code passes the largest side it can make a texture of; a code
// stream whose size marker claims more than such a texture needs (sides,
// samples, tiles, components) is refused with a line before the library
// decodes anything. Small real streams have their marker made to claim more.
TEST_F(ImageCodecTest, Jpeg2000BeyondTheLargestTextureIsRefusedWithALine) {
    // Encodes a real image of 8 x 8 and then overwrites the sides and the tile sides in its size
    // marker. The data stays tiny while the header claims, for example, 2048 x 2048 in tiles of
    // 32, which is 64 * 64 = 4096 tiles.
    auto stream = [](int components, uint32_t side, uint32_t tileSide) {
        J2kSpec spec;
        spec.boxFormat = false;
        spec.width = spec.height = 8;
        // One or two components are declared as gray, three or more as colour.
        spec.space = components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
        spec.components.assign(static_cast<size_t>(components), J2kComponent{});
        std::string bytes = MakeJpeg2000(spec);
        PutBigEndian32(bytes, 8, side), PutBigEndian32(bytes, 12, side);           // Xsiz, Ysiz
        PutBigEndian32(bytes, 24, tileSide), PutBigEndian32(bytes, 28, tileSide);  // XTsiz, YTsiz
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
        // The largest side the caller accepts. The same claim can fail for different reasons: 8192
        // x 8192 is too large at 2048, but at 8192 it is the memory for four components that stops
        // it.
        size_t maxSide;
        const char* line;  // nullptr: decodes
    } cases[] = {
        {"8192 x 8192, 4 components", stream(4, 8192, 8192), 2048,
         "of 8192 x 8192 pixels is larger than the decoder accepts"},
        {"one pixel past the side", stream(1, 8, 8), 7, "of 8 x 8 pixels is larger than the decoder accepts"},
        {"5 components of the largest side", stream(5, 2048, 2048), 2048,
         "has 5 components of 2048 x 2048 pixels, more than a 2048 x 2048 texture holds"},
        {"4,096 tiles", stream(1, 2048, 32), 2048, "has 4096 tiles; at most 1024 are decoded"},
        {"17 components", stream(17, 8, 8), 2048, "has 17 components; at most 16 are decoded"},
        // The largest side of the slow path and of a plain load: four
        // components of it would take 1 GiB in the decoder.
        {"8192 x 8192, 4 components, at the largest side", stream(4, 8192, 8192), 8192,
         "has 4 components of 8192 x 8192 pixels; decoding them would take more than 256 MiB"},
        {"cut short", stream(3, 8, 8).substr(0, stream(3, 8, 8).size() / 2), 8,
         "claim.jpc could not be decoded"},
        {"4 components at the largest side", stream(4, 8, 8), 8, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        TImagePixels pixels;
        // The file name matters, because the line expected for the stream cut short contains it.
        const bool decoded = LoadJpeg2000Within(str(Put("claim.jpc", c.bytes).c_str()), pixels, c.maxSide);
        // A row without an expected line is the one that must decode. It shows that the limits
        // admit four components at exactly the largest side.
        EXPECT_EQ(decoded, c.line == nullptr);
        if (c.line) {
            EXPECT_TRUE(pixels.Empty());
            EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        } else {
            EXPECT_EQ(pixels.width, 8u);
        }
    }
}

// The JPEG decoder may use 16 MB for its own work. A baseline image of any
// allowed size needs little; a progressive one keeps all its coefficients,
// so a large one without colour sub-sampling is refused with a clear line.
TEST_F(ImageCodecTest, ProgressiveJpegBeyondTheDecoderMemoryFailsWithAClearLine) {
    JpegSpec spec;
    spec.width = spec.height = 1800;
    // A plain gray picture is enough, because the memory depends on the size and not on the
    // contents.
    spec.samples.assign(static_cast<size_t>(1800) * 1800 * 3, 0x80);
    spec.progressive = true;
    // With full colour resolution the coefficients take 1800 * 1800 * 3 values of two bytes,
    // 19440000 bytes, which is more than the 16777216 allowed. Halving the colour planes in both
    // directions would give 9720000 and fit.
    spec.fullChroma = true;
    const std::string progressive = MakeJpeg(spec);
    spec.progressive = false;
    const std::string baseline = MakeJpeg(spec);

    LogCapture log;
    TImagePixels pixels;
    EXPECT_FALSE(LoadJpeg(str(Put("big.jpg", progressive).c_str()), pixels));
    EXPECT_TRUE(pixels.Empty());
    EXPECT_TRUE(log.Contains("needs more than 16777216 bytes to decode")) << log.Text();
    // The same picture as a baseline file must load, so the refusal above is due to the
    // progressive coding and not to the size.
    EXPECT_TRUE(LoadJpeg(str(Put("big.jpg", baseline).c_str()), pixels));
    EXPECT_EQ(pixels.width, 1800u);
}

// The quantisation tables a reference compressor makes for a quality.
std::vector<int> ReferenceTables(int quality) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // The colour space has to be set before jpeg_set_defaults, which chooses the other settings
    // from it.
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    // TRUE limits the entries to 255, as a baseline file requires. Low qualities would otherwise
    // give larger ones and never match the written file.
    jpeg_set_quality(&cinfo, quality, TRUE);
    std::vector<int> out;
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < DCTSIZE2; ++i)
            out.push_back(cinfo.quant_tbl_ptrs[t]->quantval[i]);
    jpeg_destroy_compress(&cinfo);
    return out;
}

std::vector<int> WrittenTables(const std::string& bytes) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The tables stand before the image data, so reading the header is enough to have them.
    jpeg_read_header(&cinfo, TRUE);
    std::vector<int> out;
    // Two tables of 64 entries, in the same order as in ReferenceTables. A missing table gives -1
    // for each entry, so the comparison fails instead of reading through a null pointer.
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < DCTSIZE2; ++i)
            out.push_back(cinfo.quant_tbl_ptrs[t] ? cinfo.quant_tbl_ptrs[t]->quantval[i] : -1);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// A JPEG file does not store its quality, so the test compares the quantisation tables with those
// the library makes for the expected number.
TEST_F(ImageCodecTest, SaveJpegWritesTheTruncatedQualityAsBaseline) {
    std::vector<uint8_t> pixels(8 * 20, 0);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 13);
    const struct {
        float quality;
        // The quality times 100, cut and not rounded (0.999 gives 99), then kept within 1 to 100
        // (3.0 gives 100, and 0 and -1 give 1).
        int written;
    } cases[] = {{0.85f, 85}, {0.1f, 10}, {0.999f, 99}, {1.0f, 100}, {3.0f, 100}, {0.0f, 1}, {-1.0f, 1}};
    const std::string path = "user:saved.jpg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        // 4 x 2 pixels with a 20-byte pitch: the padding must not be read as pixels.
        const bool saved = SaveJpeg(str(path.c_str()), c.quality, 4, 2, 20, pixels.data());
        EXPECT_TRUE(saved);
        if (!saved)
            continue;
        const std::string bytes = ReadAll(temp_ / "user/saved.jpg");
        EXPECT_EQ(WrittenTables(bytes), ReferenceTables(c.written));
        // The marker of a baseline frame. Coded image data cannot imitate it, because an FF there
        // is followed by a zero or a restart marker.
        EXPECT_NE(bytes.find("\xFF\xC0"), std::string::npos) << "baseline frame";
        TImagePixels back;
        const bool loaded = LoadJpeg(str(path.c_str()), back);
        EXPECT_TRUE(loaded);
        if (!loaded)
            continue;
        EXPECT_EQ(back.width, 4u);
        EXPECT_EQ(back.height, 2u);
    }
}

TEST_F(ImageCodecTest, SaveJpegErrorsReturnFalseAndAreLogged) {
    LogCapture log;
    // One row of 70000 pixels, enough for every call of this test.
    std::vector<uint8_t> row(70000 * 4, 0x80);
    // Wider than JPEG allows: the library's error comes back as false.
    EXPECT_FALSE(SaveJpeg("user:wide.jpg", 0.9f, 70000, 1, 70000 * 4, row.data()));
    EXPECT_TRUE(log.Contains("Maximum supported image dimension")) << log.Text();
    EXPECT_FALSE(SaveJpeg("common:no-common-folder.jpg", 0.9f, 2, 1, 8, row.data()));
    // Two pixels need 8 bytes, so a pitch of 4 is refused, as is the null pointer on the next
    // line.
    EXPECT_FALSE(SaveJpeg("user:x.jpg", 0.9f, 2, 1, 4, row.data()));
    EXPECT_FALSE(SaveJpeg("user:x.jpg", 0.9f, 2, 1, 8, nullptr));

    // A save the encoder fails leaves no file behind, and an older file
    // under the name stays as it was.
    EXPECT_FALSE(std::filesystem::exists(temp_ / "user/wide.jpg"));
    std::filesystem::create_directories(temp_ / "user");
    std::ofstream(temp_ / "user/kept.jpg", std::ios::binary) << "older picture";
    EXPECT_FALSE(SaveJpeg("user:kept.jpg", 0.9f, 70000, 1, 70000 * 4, row.data()));
    EXPECT_EQ(ReadAll(temp_ / "user/kept.jpg"), "older picture");
    // Whatever a failed save used on the way must be gone too: only names ending in ".jpg" may be
    // in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(temp_ / "user"))
        EXPECT_EQ(entry.path().extension(), ".jpg") << entry.path();
    // A save that succeeds does replace the older file, so keeping it above was not just a refusal
    // to overwrite.
    ASSERT_TRUE(SaveJpeg("user:kept.jpg", 0.9f, 2, 1, 8, row.data()));
    EXPECT_NE(ReadAll(temp_ / "user/kept.jpg"), "older picture");
}

// ----------------------------------------------------------- JPEG-2000 ---

struct J2kCase {
    const char* what;
    J2kSpec spec;
    std::vector<int> bgra;
    bool hasAlpha;
};

// The braces give precision, sign, alpha mark, sub-sampling and samples of one component. The
// expected bytes are blue, green, red and alpha, with gray repeated in the first three.
std::vector<J2kCase> J2kCases() {
    std::vector<J2kCase> cases;
    {
        J2kSpec s;
        s.components = {{8, false, false, 1, {0, 60, 200, 255}}};
        cases.push_back({"gray alone is opaque", s,
                         {0, 0, 0, 255, 60, 60, 60, 255, 200, 200, 200, 255, 255, 255, 255, 255}, false});
    }
    {
        J2kSpec s;
        s.components = {{8, false, false, 1, {10, 20, 30, 40}}, {8, false, true, 1, {0, 100, 200, 255}}};
        cases.push_back({"gray with a marked alpha", s,
                         {10, 10, 10, 0, 20, 20, 20, 100, 30, 30, 30, 200, 40, 40, 40, 255}, true});
    }
    {
        J2kSpec s;
        s.boxFormat = false;
        // A bare code stream names no colour space, so the three components are taken as red,
        // green and blue from their number.
        s.space = OPJ_CLRSPC_UNSPECIFIED;
        s.components = {{8, false, false, 1, {10, 11, 12, 13}},
                        {8, false, false, 1, {20, 21, 22, 23}},
                        {8, false, false, 1, {30, 31, 32, 33}}};
        cases.push_back({"RGB code stream", s,
                         {30, 20, 10, 255, 31, 21, 11, 255, 32, 22, 12, 255, 33, 23, 13, 255}, false});
    }
    {
        J2kSpec s;
        s.space = OPJ_CLRSPC_SRGB;
        s.components = {{8, false, false, 1, {10, 11, 12, 13}},
                        {8, false, false, 1, {20, 21, 22, 23}},
                        {8, false, false, 1, {30, 31, 32, 33}},
                        {8, false, true, 1, {1, 2, 3, 4}}};
        cases.push_back({"RGB with alpha", s, {30, 20, 10, 1, 31, 21, 11, 2, 32, 22, 12, 3, 33, 23, 13, 4},
                         true});
    }
    {
        J2kSpec s;
        // The middle component has no role and must leave no trace. The alpha is found by its mark
        // and not by being the second component.
        s.components = {{8, false, false, 1, {10, 20, 30, 40}},
                        {8, false, false, 1, {7, 7, 7, 7}},
                        {8, false, true, 1, {0, 100, 200, 255}}};
        cases.push_back({"gray with alpha marked behind an unnamed channel", s,
                         {10, 10, 10, 0, 20, 20, 20, 100, 30, 30, 30, 200, 40, 40, 40, 255}, true});
    }
    {
        J2kSpec s;
        // Shifted right by four: 0xABC gives 0xAB, and 0x00F gives 0 without rounding.
        s.components = {{12, false, false, 1, {0xABC, 0x00F, 0xFF0, 0x800}}};
        cases.push_back({"12-bit samples keep their top 8 bits", s,
                         {0xAB, 0xAB, 0xAB, 255, 0, 0, 0, 255, 0xFF, 0xFF, 0xFF, 255, 0x80, 0x80, 0x80, 255},
                         false});
    }
    {
        J2kSpec s;
        // 128 is added, which moves the range from -128..127 to 0..255, so -1 becomes 127.
        s.components = {{8, true, false, 1, {-128, -1, 0, 127}}};
        cases.push_back({"signed samples are offset to unsigned", s,
                         {0, 0, 0, 255, 127, 127, 127, 255, 128, 128, 128, 255, 255, 255, 255, 255}, false});
    }
    {
        J2kSpec s;
        // Shifted left by four and not scaled, so the largest value 15 becomes 240 and not 255.
        // The 2-bit gray of a PNG, by contrast, does reach 255.
        s.components = {{4, false, false, 1, {0, 1, 8, 15}}};
        cases.push_back({"4-bit samples are shifted left", s,
                         {0, 0, 0, 255, 16, 16, 16, 255, 128, 128, 128, 255, 240, 240, 240, 255}, false});
    }
    return cases;
}

TEST_F(ImageCodecTest, Jpeg2000KindsDecodeToBgraWithTheirAlphaAnswer) {
    for (const J2kCase& c : J2kCases()) {
        SCOPED_TRACE(c.what);
        // The extension follows the kind of file, box format or bare code stream.
        std::string path = Put(c.spec.boxFormat ? "kind.jp2" : "kind.jpc", MakeJpeg2000(c.spec));
        TImagePixels pixels;
        const bool loaded = LoadJpeg2000(str(path.c_str()), pixels);
        EXPECT_TRUE(loaded);
        if (!loaded)
            continue;
        EXPECT_EQ(pixels.width, 2u);
        EXPECT_EQ(pixels.height, 2u);
        EXPECT_EQ(pixels.hasAlpha, c.hasAlpha);
        // Exact equality is possible because MakeJpeg2000 encodes without loss.
        EXPECT_EQ(PixelBytes(pixels), c.bgra);
    }
}

TEST_F(ImageCodecTest, Jpeg2000RefusesSubsampledAndUnregisteredFormats) {
    J2kSpec s;
    s.width = 4;
    s.height = 4;
    s.space = OPJ_CLRSPC_SRGB;
    // A full 4 x 4 plane and two of half the sides, which have 2 x 2 = 4 samples each. The loader
    // refuses such files instead of enlarging the small planes.
    s.components = {{8, false, false, 1, std::vector<int>(16, 50)},
                    {8, false, false, 2, std::vector<int>(4, 60)},
                    {8, false, false, 2, std::vector<int>(4, 70)}};
    TImagePixels pixels;
    EXPECT_FALSE(LoadJpeg2000(str(Put("sub.jp2", MakeJpeg2000(s)).c_str()), pixels));
    EXPECT_TRUE(pixels.Empty());

    J2kSpec gray;
    gray.components = {{8, false, false, 1, {1, 2, 3, 4}}};
    const std::string jp2 = Put("g.jp2", MakeJpeg2000(gray));
    gray.boxFormat = false;
    const std::string jpc = Put("g.jpc", MakeJpeg2000(gray));
    // Both files are written beforehand and load again further down, so the refusals here come
    // from the missing formats alone.
    ReleaseJpeg2000Formats();
    EXPECT_EQ(GetJpeg2000Format(0), nullptr);
    EXPECT_FALSE(LoadJpeg2000(str(jp2.c_str()), pixels));
    EXPECT_FALSE(LoadJpeg2000(str(jpc.c_str()), pixels));
    RegisterJpeg2000Formats();
    // Registering twice on purpose: the list must still have two entries, which the null answer
    // for index 2 confirms.
    RegisterJpeg2000Formats();
    // An assertion, because the entries are read through the pointers that follow.
    ASSERT_NE(GetJpeg2000Format(1), nullptr);
    EXPECT_STREQ(GetJpeg2000Format(0)->name, "jp2");
    EXPECT_STREQ(GetJpeg2000Format(0)->description, "JPEG-2000 JP2 File Format Syntax (ISO/IEC 15444-1)");
    EXPECT_STREQ(GetJpeg2000Format(1)->name, "jpc");
    EXPECT_STREQ(GetJpeg2000Format(1)->description, "JPEG-2000 Code Stream Syntax (ISO/IEC 15444-1)");
    EXPECT_EQ(GetJpeg2000Format(2), nullptr);
    EXPECT_TRUE(LoadJpeg2000(str(jp2.c_str()), pixels));
    EXPECT_TRUE(LoadJpeg2000(str(jpc.c_str()), pixels));
}

TEST_F(ImageCodecTest, DamagedJpeg2000FailsCleanly) {
    J2kSpec s;
    s.width = 5;
    s.height = 3;
    s.space = OPJ_CLRSPC_SRGB;
    // Three colours and an alpha marked on the last component, each with its own start value, so
    // that the planes differ.
    for (int c = 0; c < 4; ++c) {
        J2kComponent comp;
        comp.alpha = c == 3;
        for (int i = 0; i < 15; ++i)
            comp.samples.push_back((i * 17 + c * 40) & 0xFF);
        s.components.push_back(comp);
    }
    // The damage is tried on both kinds, since the boxes add header bytes that a bare code stream
    // does not have.
    for (bool box : {true, false}) {
        SCOPED_TRACE(box ? "jp2" : "jpc");
        s.boxFormat = box;
        const std::string bytes = MakeJpeg2000(s);
        // The last two bytes are the end-of-code-stream marker.
        ExpectDamageHandled(bytes, LoadJpeg2000, bytes.size() - 2);
    }
    TImagePixels pixels;
    EXPECT_FALSE(LoadJpeg2000(str(("::" + (temp_ / "missing.jp2")).c_str()), pixels));
    PngSpec png;
    png.rows = Bytes({1, 2, 3});
    // A valid image of another format under a ".jp2" name: the name alone must not get it
    // accepted.
    EXPECT_FALSE(LoadJpeg2000(str(Put("png.jp2", MakePng(png)).c_str()), pixels));
}

// ----------------------------------------------------------------- PVR ---

TEST_F(ImageCodecTest, PvrIsRefusedWithItsMessage) {
    LogCapture log;
    // The loader refuses with false and a line that names both files, separated by a tab.
    EXPECT_FALSE(LoadPvr("images/door.pvr", "images/door.mask.png"));
    EXPECT_TRUE(log.Contains("PVR textures can not be loaded on devices other than iPhone. "
                             "Color = images/door.pvr\tAlpha = images/door.mask.png"))
        << log.Text();
}

// Writes the fuzz targets' seed images into the folder named by
// TILLORY_FUZZ_SEEDS (run with --gtest_also_run_disabled_tests).
TEST_F(ImageCodecTest, DISABLED_WriteFuzzSeeds) {
    const char* folder = std::getenv("TILLORY_FUZZ_SEEDS");
    // Must come before the string is built from the pointer, which may not be null.
    ASSERT_NE(folder, nullptr);
    const std::string root = folder;
    // Numbers the seeds of one folder. It starts again at 0 for each format.
    int n = 0;
    for (const PngCase& c : PngCases())
        WriteBytes(root + "/fuzz_png/seed" + std::to_string(n++) + ".png", MakePng(c.spec));
    JpegSpec gray;
    gray.components = 1;
    // Neither 9 x 9 nor the 17 x 5 below is a multiple of the 8-pixel blocks, so these seeds have
    // partly filled blocks at their edges.
    JpegSpec progressive;
    progressive.width = progressive.height = 9;
    progressive.progressive = true;
    JpegSpec colour;
    colour.width = 17;
    colour.height = 5;
    n = 0;
    for (const JpegSpec& spec : {JpegSpec{}, gray, progressive, colour})
        WriteBytes(root + "/fuzz_jpeg/seed" + std::to_string(n++) + ".jpg", MakeJpeg(spec));
    n = 0;
    for (const J2kCase& c : J2kCases())
        WriteBytes(root + "/fuzz_jpeg2000/seed" + std::to_string(n++) + (c.spec.boxFormat ? ".jp2" : ".jpc"),
                   MakeJpeg2000(c.spec));
}

}  // namespace
