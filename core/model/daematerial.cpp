// The COLLADA reader's images, effects and materials: every profile_COMMON
// effect becomes a T3dEffect (shade mode from its shading model, a
// material from its colours, the diffuse texture with its sampler's filter
// and addressing, no culling); a material is another name for its effect.
// An element the reader needs and does not find (a technique, a shading
// model, a surface's init_from, a sampler's source) skips what it would
// have made.
#include <unordered_map>

#include "core/asset/assetmanager.h"
#include "core/model/daedocument.h"
#include "core/model/daexml.h"
#include "core/render/surfacetexture.h"

namespace TR50 {

using namespace Dae;

int FilterFromName(std::string_view name)
{
    static const std::unordered_map<std::string_view, int> filters = {
        {"NONE", 0}, {"NEAREST", 0}, {"LINEAR", 1}, {"NEAREST_MIPMAP_NEAREST", 0},
        {"LINEAR_MIPMAP_NEAREST", 1}, {"NEAREST_MIPMAP_LINEAR", 1}, {"LINEAR_MIPMAP_LINEAR", 1},
    };
    auto it = filters.find(name);
    return it == filters.end() ? 1 : it->second;
}

int WrapFromName(std::string_view name)
{
    static const std::unordered_map<std::string_view, int> modes = {
        {"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 0}, {"BORDER", 0}, {"NONE", 0},
    };
    auto it = modes.find(name);
    return it == modes.end() ? 1 : it->second;
}

bool TDaeDocument::GetMaterialEffect(const str& materialId, std::shared_ptr<T3dEffect>& effect)
{
    if (!m_librariesRead) {
        m_librariesRead = true;
        bool result = true;
        ForEach(m_root, "library_images", [&](const TDaeElement* library) {
            ForEach(library, "image", [&](const TDaeElement* e) { result = ReadImage(e) && result; });
        });
        ForEach(m_root, "library_effects", [&](const TDaeElement* library) {
            ForEach(library, "effect", [&](const TDaeElement* e) { result = ReadEffect(e) && result; });
        });
        ForEach(m_root, "library_materials", [&](const TDaeElement* library) {
            ForEach(library, "material", [&](const TDaeElement* e) { result = ReadMaterial(e) && result; });
        });
        m_result = result && m_result;
    }
    auto it = m_effects.find(View(materialId));
    if (it != m_effects.end()) effect = it->second;
    return true;
}

bool TDaeDocument::ReadImage(const TDaeElement* image)
{
    const TDaeElement* initFrom = Child(image, "init_from");
    if (!initFrom) return true;
    std::string path = Text(initFrom);
    for (char& c : path)
        if (c == '\\') c = '/';
    const size_t slash = path.rfind('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const str name = m_texturesFolder + "/" + ToStr(file);

    TTexturePtr texture = TTexture::Get(name);
    if (!texture) {
        // A stand-in named by the file; its own load (in the background)
        // fails in turn while the file is missing.
        texture = TTexture::Create(4, 4, false, 0);
        if (auto surface = GetSurfaceTexture(texture)) {
            surface->GetData()->SetName(name);
            texture->Load(false);
        }
    } else if (texture->GetLoadState() != TAsset::kLoaded) {
        texture->Load(false);
    }
    m_textures[std::string(Attr(image, "id"))] = texture;
    return true;
}

bool TDaeDocument::ReadEffect(const TDaeElement* effect)
{
    bool result = true;
    ForEach(effect, "image", [&](const TDaeElement* image) { result = ReadImage(image) && result; });
    const TDaeElement* profile = Child(effect, "profile_COMMON");
    if (!profile) return result;
    ForEach(profile, "image", [&](const TDaeElement* image) { result = ReadImage(image) && result; });
    result = ReadSurfaces(profile) && result;
    result = ReadSamplers(profile) && result;
    result = ReadTechnique(profile, ToStr(Attr(effect, "id"))) && result;
    return result;
}

bool TDaeDocument::ReadSurfaces(const TDaeElement* profile)
{
    ForEach(profile, "newparam", [&](const TDaeElement* param) {
        const TDaeElement* initFrom = Child(Child(param, "surface"), "init_from");
        if (!initFrom) return;
        // An image id without a texture leaves an empty entry under both.
        std::shared_ptr<TTexture> texture = m_textures[Text(initFrom)];
        m_textures[std::string(Attr(param, "sid"))] = texture;
    });
    return true;
}

bool TDaeDocument::ReadSamplers(const TDaeElement* profile)
{
    ForEach(profile, "newparam", [&](const TDaeElement* param) {
        const TDaeElement* sampler = Child(param, "sampler2D");
        const TDaeElement* source = Child(sampler, "source");
        if (!source) return;
        TDaeSampler& entry = m_samplers[std::string(Attr(param, "sid"))];
        entry.texture = m_textures[Text(source)];
        entry.filter = FilterFromName(Text(Child(sampler, "magfilter")));
        entry.wrapS = WrapFromName(Text(Child(sampler, "wrap_s")));
        entry.wrapT = WrapFromName(Text(Child(sampler, "wrap_t")));
    });
    return true;
}

bool TDaeDocument::ReadTechnique(const TDaeElement* profile, const str& effectId)
{
    static const std::pair<const char*, int32_t> models[] = {
        {"lambert", 2}, {"constant", 1}, {"phong", 2}, {"blinn", 2}};
    const TDaeElement* technique = Child(profile, "technique");
    const TDaeElement* shading = nullptr;
    int32_t shadeMode = 2;
    for (const auto& [element, mode] : models) {
        if ((shading = Child(technique, element))) {
            shadeMode = mode;
            break;
        }
    }
    // Without a shading model there is no effect.
    if (!shading) return true;
    std::shared_ptr<T3dEffect> effect = T3dEffect::Create();
    effect->SetShadeMode(shadeMode);
    const bool result = ReadShading(shading, *effect);
    if (effect->GetCullMode() != 1) effect->SetCullMode(1);
    m_effects[std::string(View(effectId))] = effect;
    return result;
}

bool TDaeDocument::ReadShading(const TDaeElement* shading, T3dEffect& effect)
{
    TMaterial material;
    material.emissive = ReadColor(Child(shading, "emission"));
    material.ambient = ReadColor(Child(shading, "ambient"));
    material.specular = ReadColor(Child(shading, "specular"));
    std::vector<float> power;
    ParseFloats(Text(Child(Child(shading, "shininess"), "float")), 1, 1.0f, power);
    material.power = power.empty() ? 0.0f : power[0];

    const TDaeElement* diffuse = Child(shading, "diffuse");
    if (const TDaeElement* texture = Child(diffuse, "texture")) {
        material.diffuse = TColor(1, 1, 1, 1);
        // A sampler never declared holds no texture and -1 everywhere,
        // which the device reads as "leave the stage as it is".
        const TDaeSampler& sampler = m_samplers[std::string(Attr(texture, "texture"))];
        effect.SetTexture(sampler.texture);
        effect.SetFilter(sampler.filter);
        effect.SetAddressU(sampler.wrapS);
        effect.SetAddressV(sampler.wrapT);
    } else {
        material.diffuse = ReadColor(diffuse);
    }
    // The effect is new and its cull mode about to change, so it is
    // marked changed either way.
    if (material != effect.material) effect.material = material;
    return true;
}

bool TDaeDocument::ReadMaterial(const TDaeElement* material)
{
    const std::string_view effectId = DropFirst(Attr(Child(material, "instance_effect"), "url"));
    auto it = m_effects.find(effectId);
    m_effects[std::string(Attr(material, "id"))] = it == m_effects.end() ? nullptr : it->second;
    return true;
}

}  // namespace TR50
