// JPEG files made in memory with libjpeg's own encoder, for the codec tests
// and the decoding benchmark.
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace TR50Test {

// A w x h image of 8-bit components, each component value computed from the
// pixel position so that rows and channels cannot be confused.
inline std::vector<uint8_t> Pattern(int width, int height, int components) {
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                out.push_back(static_cast<uint8_t>(x * 37 + y * 91 + c * 60 + 5));
    return out;
}

struct JpegSpec {
    int width = 2;
    int height = 2;
    int components = 3;  // 1 gray or 3 RGB
    std::vector<uint8_t> samples;  // rows top first; empty: Pattern()
    int quality = 95;
    bool progressive = false;
    bool fullChroma = false;  // no colour sub-sampling
};

inline std::string MakeJpeg(const JpegSpec& spec) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = spec.width;
    cinfo.image_height = spec.height;
    cinfo.input_components = spec.components;
    cinfo.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, spec.quality, TRUE);
    if (spec.fullChroma)
        for (int c = 0; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (spec.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> own;
    const std::vector<uint8_t>* samples = &spec.samples;
    if (samples->empty()) {
        own = Pattern(spec.width, spec.height, spec.components);
        samples = &own;
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(samples->data()) +
                       static_cast<size_t>(cinfo.next_scanline) * spec.width * spec.components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

}  // namespace TR50Test
