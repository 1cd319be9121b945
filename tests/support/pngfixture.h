// Writes small PNG files for tests through libpng's simplified API.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TR50Test {

// Writes a PNG of BGRA pixels (with or without its alpha channel).
inline void WritePng(const std::string& path, int width, int height, const std::vector<uint32_t>& bgra, bool alpha) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    std::vector<uint8_t> bytes;
    for (uint32_t p : bgra)
        for (int c = 0; c < (alpha ? 4 : 3); ++c) bytes.push_back(uint8_t(p >> (8 * c)));
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr)) << path;
}

// Reads a PNG as BGRA pixels; false when the file cannot be read.
inline bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint32_t>& bgra) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    width = int(image.width);
    height = int(image.height);
    bgra.resize(size_t(width) * size_t(height));
    for (size_t i = 0; i < bgra.size(); ++i)
        bgra[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                  uint32_t(bytes[4 * i + 3]) << 24;
    return true;
}

}  // namespace TR50Test
