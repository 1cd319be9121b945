// Shared by the fuzz targets of the model builders: the input read as a
// model file, parsed partially so that messages lacking required fields
// reach the builders too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/proto/p3dfile.pb.h"

namespace TR50Fuzz {

// The most input bytes a model-builder target reads.
inline constexpr size_t kMaxModelFileInput = 65536;

// False for an input that is too large or does not parse.
inline bool ParseModelFileInput(const uint8_t* data, size_t size, DoRurodEri::P3dFile& file)
{
    return size <= kMaxModelFileInput && file.ParsePartialFromArray(data, int(size));
}

}  // namespace TR50Fuzz
