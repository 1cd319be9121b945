// Image codecs: PNG (libpng), JPEG (libjpeg-turbo) and JPEG-2000 (OpenJPEG)
// decoding into 32-bit blue-green-red-alpha pixels, PNG and JPEG encoding
// from such pixels, and the refusal of ".pvr" images. Every file is read and
// written through the engine file layer, so images inside packs and memory
// files load like loose ones.
//
// The decoders trust nothing in a file: sizes are computed in size_t, the
// image bounds below are checked before any pixel buffer is made, a buffer
// that cannot be had fails the load, and no library callback reads or writes
// outside the buffers handed to it. A failed decode hands out no pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/base/str.h"

namespace TR50 {

// Bounds of a decoded image. The largest texture side is 2,048; images up to
// four times that still decode (the texture code decides what it can use),
// anything larger is refused before memory is taken for it.
constexpr size_t kMaxImageSide = 8192;
constexpr size_t kMaxImagePixels = kMaxImageSide * kMaxImageSide;
// Memory the JPEG library may use for its own work (not the pixels).
constexpr long kJpegMemoryLimit = 16777216;

// Decoded pixels: bytes blue, green, red, alpha; rows top to bottom, each
// row stride bytes apart (width x 4 for everything the decoders make).
// Owns its bytes; moving hands them on.
struct TImagePixels {
    std::unique_ptr<uint8_t[]> data;
    size_t width = 0;
    size_t height = 0;
    size_t stride = 0;
    // The decoder's alpha answer (see each decoder; always false for JPEG).
    bool hasAlpha = false;

    bool Empty() const { return !data; }
    size_t ByteSize() const { return stride * height; }
    const uint8_t* Row(size_t y) const { return data.get() + y * stride; }
    // Drops the bytes and the size.
    void Reset();
};

// Decodes a PNG file. Palettes, transparency chunks and gray are expanded,
// 16-bit channels stripped to 8, a filler 255 added where the file has no
// alpha; with a gamma chunk the samples are corrected from the file gamma to
// a screen gamma of 2.2. hasAlpha answers true for gray-alpha and RGBA
// files and for palette files with a transparency chunk; an RGB or gray
// file with a transparency key gets alpha bytes from it but answers false.
// libpng's messages are not logged.
bool LoadPng(const str& fileName, TImagePixels& out);
// The same, into memory the caller owns (width x height 32-bit pixels, rows
// packed): true only for an image of exactly that size, which then fills
// all of it; hasAlpha gets LoadPng's answer. A decode on a thread of its own
// so leaves no pixel memory in that thread's heap, and the pixels can go to
// a texture without a copy. After a failure the memory holds anything.
bool LoadPngToMemory(const str& fileName, uint8_t* pixels, size_t width, size_t height, bool& hasAlpha);

// What a PNG file's header says about the pixels LoadPng makes of it: their
// size and LoadPng's alpha answer, read without decoding the rows (the
// chunks before the image data only, within libpng's chunk limits). False
// for a file LoadPng refuses from its header (and for a size over the
// decoders' limit), without a log line.
struct TImageHeader {
    size_t width = 0;
    size_t height = 0;
    bool hasAlpha = false;
};
bool ReadPngHeader(const str& fileName, TImageHeader& out);

// Decodes a JPEG file (gray or colour) into pixels whose fourth byte is 255.
// The library's messages and its first warning go to the log. Data that ends
// before the image does fails the load.
bool LoadJpeg(const str& fileName, TImagePixels& out);

// Decodes a JPEG-2000 file ("jp2" box format or "jpc" code stream; only
// formats registered with RegisterJpeg2000Formats are recognised). Colour
// images take red, green, blue from the first three colour components in
// file order and alpha from the component marked as alpha, else from a
// fourth one; gray images take gray from the first and alpha from the
// marked or second one. Samples wider than 8 bits are shifted right, narrower
// ones left; signed samples are offset to unsigned first. A sub-sampled
// component fails the load. hasAlpha answers whether an alpha component was
// read. OpenJPEG's messages are not logged.
//
// Before the library decodes anything, the code stream's header is checked:
// each side at most maxSide (kMaxImageSide without one), at most 16
// components, at most 1,024 tiles, and no more samples (components x
// pixels) than a four-channel maxSide x maxSide image has, and no more than
// 256 MiB of decoder samples (4 bytes each, the size of the largest texture,
// 8192 x 8192 x 4 bytes); every refusal has a log line, and so has a code
// stream that fails to decode. The texture code passes the largest side it can make a
// texture of, so an image that could never be drawn costs nothing.
bool LoadJpeg2000(const str& fileName, TImagePixels& out);
bool LoadJpeg2000Within(const str& fileName, TImagePixels& out, size_t maxSide);

// Writes an RGBA PNG (8 bits per channel, no interlace) of width x height
// pixels read from pixels with bytePitch bytes per row. quality is not used.
bool SavePng(const str& fileName, float quality, int width, int height, int bytePitch,
             const void* pixels);

// Writes a baseline JPEG with quality (quality x 100, truncated, kept in
// 1..100). The fourth byte of each pixel is skipped. An encoder error is
// logged and answers false.
bool SaveJpeg(const str& fileName, float quality, int width, int height, int bytePitch,
              const void* pixels);

// ".pvr" images are not supported here: logs the refusal with both names
// and answers false.
bool LoadPvr(const str& imageName, const str& maskName);

// The JPEG-2000 formats the decoder recognises. RegisterJpeg2000Formats
// enters index 0 "jp2" and index 1 "jpc" (repeating it changes nothing);
// ReleaseJpeg2000Formats removes them again.
struct TJpeg2000Format {
    const char* name;
    const char* description;
};
void RegisterJpeg2000Formats();
void ReleaseJpeg2000Formats();
// The registered format at index, or null past the end.
const TJpeg2000Format* GetJpeg2000Format(int index);

}  // namespace TR50
