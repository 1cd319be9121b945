// The engine and framework services the game world calls, under the names
// the world's code uses. Each is a thin forward to the one implementation
// below the world; nothing here keeps state of its own. Main thread only.
#pragma once

#include <filesystem>
#include <fstream>
#include <system_error>
#include <memory>

#include "core/base/str.h"
#include "core/base/vector.h"
#include "core/base/xmlparse.h"
#include "core/file/file.h"
#include "core/file/path.h"
#include "core/window/markuptext.h"
#include "game/framework/gamescene.h"
#include "game/framework/gameworld.h"
#include "game/framework/luaobject.h"
#include "game/framework/luastack.h"
#include "game/framework/profilemanager.h"
#include "game/framework/sceneimagering.h"
#include "game/framework/stringlookup.h"

namespace TR50 {

class TAnimatedTexture;
class TTexture;

// --- Scene images: the image ring and the image sets (atlases) in it ---
inline void AdvanceAtlasRing() { AdvanceSceneImageRing(); }
// The image set described by the file, loaded into the ring; null when it
// cannot be loaded.
inline std::shared_ptr<TAnimatedTexture> LoadAtlasImageSet(const str& file) { return GetSceneImageSet(file); }
// The texture of that name from the ring (loaded into it when no map has it).
inline std::shared_ptr<TTexture> FindAtlasImage(const str& name) { return GetSceneTexture(name, str()); }
// The frame named name + ".png", ".jpg", ".jp2" or the bare name; -1 when
// none.
inline int FindImageInSet(const std::shared_ptr<TAnimatedTexture>& imageSet, const str& name)
{
    return FindImageFrame(imageSet, name);
}

// --- Audio, classes, strings ---
inline void SetSceneMusicFactor(float factor) { SetMusicScale(factor); }
inline void RegisterClassTables(LuaStack& stack) { RegisterLuaClasses(stack); }
// The localised text of the key in the main scene's strings (the engine's,
// the shared quest strings and the room's), or the key itself when that is
// empty; without a main scene, the engine's strings.
str LookupStringOrDefault(const str& key);

// --- Text: the highlighted link under a point (null: none) ---
inline bool SetHoverLink(TTextGraphic& text, const TVec2* point) { return text.UpdateHover(point); }

// --- Files ---
// The standard access test on a plain file-system path: mode 0 asks whether
// it exists, bit 4 whether it can be read, bit 2 whether it can be written.
inline bool FileAccessible(const str& path, int mode)
{
    std::error_code error;
    const std::filesystem::path file(path.c_str());
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (error || !std::filesystem::exists(status)) return false;
    if ((mode & 4) && !std::ifstream(file, std::ios::binary)) return false;
    if ((mode & 2) && (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none)
        return false;
    return true;
}

// An XML document read whole through the engine's file layer; false when the
// file cannot be read or does not parse (bounds of ParseXmlText).
inline bool LoadXmlDocument(TXmlDocument& doc, const str& path)
{
    TFile file;
    if (!file.Open(path, 0)) return false;
    int length = file.GetLength();
    if (length <= 0 || size_t(length) > kMaxXmlTextBytes) return false;
    std::string bytes(size_t(length), '\0');
    if (file.Read(bytes.data(), length) != length) return false;
    return ParseXmlText(doc, bytes.data(), bytes.size(), path.c_str());
}

}  // namespace TR50
