// The normalisation cube map of the toon shading: a cube texture of edge
// 128 whose texel in the unit direction d holds 127 + 127 d as red, green,
// blue for x, y, z (decoded as 2 colour - 1). Its six faces are PNG images
// the program computes once and registers as memory files under
// "normalize_posx.png", "normalize_negx.png", "normalize_posy.png",
// "normalize_negy.png", "normalize_posz.png", "normalize_negz.png" (the
// device's face order and orientation).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace TR50 {

class TGpuDevice;
class TGpuTexture;

constexpr uint32_t kNormalCubeEdge = 128;

// The face names in face order.
extern const char* const kNormalCubeFaceNames[6];

// The PNG bytes of a face (computed on first use).
const std::string& GetNormalCubeFacePng(int face);
// Registers the six faces as memory files.
void RegisterNormalCubeFaces();

// Makes the cube texture (one level, managed pool) in the format given;
// logs and answers null on failure.
std::shared_ptr<TGpuTexture> CreateNormalCubeMap(TGpuDevice& device, uint32_t format);
// Fills every face from its image, loaded as a texture and locked for
// reading; a face whose image or lock fails is skipped.
void FillNormalCubeMap(TGpuTexture& cube);

}  // namespace TR50
