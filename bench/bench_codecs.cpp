// Decoding a 1024 x 1024 PNG and JPEG through the engine's codecs (a memory
// file read through the engine file layer) against the plain library calls
// on the same bytes: libpng's simplified reader and libjpeg-turbo reading
// with jpeg_mem_src. Both produce blue-green-red-alpha pixels in a buffer
// made for each decode.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/file/path.h"
#include "core/render/imagecodecs.h"
#include "tests/support/jpegfixture.h"

namespace {

// Side of the square picture in pixels. Every benchmark here reports its speed in decoded bytes,
// 1024 * 1024 * 4 = 4,194,304 for each decode, so the PNG and JPEG figures can be compared
// although their compressed sizes differ.
constexpr int kSide = 1024;

// An RGB picture with smooth gradients, a few hard edges and light noise,
// so both formats compress it the way they compress artwork.
const std::vector<uint8_t>& Picture() {
    static const std::vector<uint8_t> picture = [] {
        std::vector<uint8_t> rgb(static_cast<size_t>(kSide) * kSide * 3);
        // The fixed seed repeats the same noise in every run of one build, so the encoded sizes
        // and the decoding work stay the same between runs.
        std::mt19937 random(1234);
        std::uniform_int_distribution<int> noise(-6, 6);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                uint8_t* p = &rgb[(static_cast<size_t>(y) * kSide + x) * 3];
                // Tiles of 128 pixels give the hard edges, in the blue channel alone: at y = 0 the
                // tile at x = 0 has blue 200, and from x = 128 on blue starts again at 128 / 8 =
                // 16.
                const bool block = ((x / 128) + (y / 128)) % 3 == 0;
                const int base[3] = {x / 4, y / 4, block ? 200 : (x + y) / 8};
                for (int c = 0; c < 3; ++c) {
                    int v = base[c] + noise(random);
                    // Noise can leave the byte range at both ends: 255 + 6 = 261 is held at 255,
                    // where a bare cast would wrap it to 5.
                    p[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
                }
            }
        return rgb;
    }();
    return picture;
}

// Encodes Picture() once, on the first call. The callers fetch the bytes before their timed loops,
// so encoding is not measured.
const std::string& PngBytes() {
    static const std::string bytes = [] {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kSide;
        image.height = kSide;
        image.format = PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        // With a null buffer libpng stores the size it needs in size and writes no pixels. The row
        // stride of 0 means tightly packed rows, here 1024 * 3 = 3072 bytes.
        png_image_write_to_memory(&image, nullptr, &size, 0, Picture().data(), 0, nullptr);
        std::string out(size, '\0');
        if (!png_image_write_to_memory(&image, out.data(), &size, 0, Picture().data(), 0, nullptr))
            std::abort();
        out.resize(size);
        return out;
    }();
    return bytes;
}

const std::string& JpegBytes() {
    static const std::string bytes = [] {
        TR50Test::JpegSpec spec;
        spec.width = spec.height = kSide;
        spec.samples = Picture();
        spec.quality = 85;
        return TR50Test::MakeJpeg(spec);
    }();
    return bytes;
}

// The engine's decoder on the bytes registered as a memory file and read
// through the engine file layer, the way packed images are read.
void DecodeWithEngine(benchmark::State& state, const char* name, const std::string& bytes,
                      bool (*load)(const TR50::str&, TR50::TImagePixels&)) {
    TR50::RegisterMemoryFile(name, bytes.data(), bytes.size());
    for (auto _ : state) {
        // Declared inside the loop so that making and freeing the pixel buffer is timed, as it is
        // in the reference loops.
        TR50::TImagePixels pixels;
        if (!load(name, pixels)) {
            state.SkipWithError((std::string("the engine could not decode ") + name).c_str());
            break;
        }
        benchmark::DoNotOptimize(pixels.data.get());
    }
    // A failed decode leaves the loop by break, not return, so this step runs on that path too.
    TR50::RegisterMemoryFile(name, nullptr, 0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}

void BM_Png_Engine(benchmark::State& state) { DecodeWithEngine(state, "bench.png", PngBytes(), TR50::LoadPng); }
BENCHMARK(BM_Png_Engine)->Unit(benchmark::kMillisecond);

void BM_Png_Reference(benchmark::State& state) {
    const std::string& bytes = PngBytes();
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
            state.SkipWithError("png_image_begin_read_from_memory failed");
            break;
        }
        // Must stand between the two read calls: the first fills in the size and the file's own
        // format, which this replaces, and the second converts to it. PNG_IMAGE_SIZE below depends
        // on it as well.
        image.format = PNG_FORMAT_BGRA;
        // Plain new[] leaves the bytes unset; std::make_unique would first clear 4 MB in every
        // decode and add that to the time.
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[PNG_IMAGE_SIZE(image)]);
        if (!png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr)) {
            state.SkipWithError("png_image_finish_read failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_Png_Reference)->Unit(benchmark::kMillisecond);

void BM_Jpeg_Engine(benchmark::State& state) { DecodeWithEngine(state, "bench.jpg", JpegBytes(), TR50::LoadJpeg); }
BENCHMARK(BM_Jpeg_Engine)->Unit(benchmark::kMillisecond);

void BM_Jpeg_Reference(benchmark::State& state) {
    const std::string& bytes = JpegBytes();
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        // The error handler has to be in place before the decompressor is created, because
        // creation itself can report errors through it.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        // jpeg_read_header picks a default output colour space, so this comes after it, and before
        // jpeg_start_decompress, which fixes the output layout.
        cinfo.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&cinfo);
        const size_t stride = static_cast<size_t>(cinfo.output_width) * 4;
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[stride * cinfo.output_height]);
        // jpeg_read_scanlines advances output_scanline by the rows it delivered, which ends the
        // loop. jpeg_finish_decompress expects every row to have been read.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels.get() + cinfo.output_scanline * stride;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_Jpeg_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
