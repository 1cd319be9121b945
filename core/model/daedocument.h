// The COLLADA document reader: TDaeDocument walks one parsed ".dae"
// document on construction and builds its meshes (plain and skinned),
// models (one per instanced visual scene) and skeletal animations; the
// container (TDaeFile) takes the lists over. The store of arrays and
// sources, number parsing and the document's order live in
// daedocument.cpp; geometry and skins in daegeometry.cpp, images, effects
// and materials in daematerial.cpp, scenes, skeletons and animations in
// daescene.cpp.
//
// Bounds: the reader never reads outside what the document holds. Every
// count, stride and offset is limited by the numbers actually present, and
// every index is checked against its source; an array or index list that
// would hold more than kMaxDaeCount values is refused before anything is
// allocated. A primitive that cannot be read makes no mesh and turns the
// document's result false; so does one that needs more than 65,536
// distinct vertices (the indices are 16 bits), with a log line. What one
// document builds (vertices, indices, weight records, bind matrices, bones
// and animation keys) is held to kMaxDaeBuildBytes; a part beyond it is
// left out with a log line. Numbers are read independently of the process
// locale and may be separated by any white space.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tinyxml2.h>

#include "core/base/color.h"
#include "core/base/matrix.h"
#include "core/base/str.h"
#include "core/model/containerfile.h"
#include "core/model/effects3d.h"
#include "core/model/skeleton.h"

namespace TR50 {

class TTexture;
using TDaeElement = tinyxml2::XMLElement;

// The most values one array, index list or accessor may hold.
inline constexpr int64_t kMaxDaeCount = 16777216;
// The most bytes of meshes, skins, bones and keys one document builds.
inline constexpr int64_t kMaxDaeBuildBytes = int64_t(256) << 20;
// The most characters of one name of a name array; longer names are cut.
inline constexpr int kMaxDaeNameChars = 35;

// --- Text parsing -----------------------------------------------------------

// Up to count numbers of the text (separated by any white space), each
// times scale, into out. A word that is not a number reads as 0. False
// when count is negative or above kMaxDaeCount; otherwise out holds
// min(count, number of words) values.
bool ParseFloats(const char* text, int64_t count, float scale, std::vector<float>& out);
// The same for 32-bit integers; a count of -1 reads every word (at most
// kMaxDaeCount, else false). A word that is not an integer in range reads
// as 0.
bool ParseInts(const char* text, int64_t count, std::vector<int32_t>& out);
// count words; false when the text holds fewer or count is out of bounds.
// Words longer than kMaxDaeNameChars are cut to that length.
bool ParseNames(const char* text, int64_t count, std::vector<str>& out);
// Sixteen numbers filling the matrix row by row, the translation entries
// m[0][3], m[1][3], m[2][3] times scale. False, with the matrix left as it
// is, when the text holds fewer than sixteen.
bool ParseMatrix(const char* text, float scale, TMat4& out);
// The four numbers of the element's "color" child; absent ones read as 0,
// as does the whole colour without the element or its child.
TColor ReadColor(const TDaeElement* element);

// --- Arrays and sources -----------------------------------------------------

// An accessor over one array. Element i, component c is
// array[i * stride + components[c] + offset]; positions outside the array,
// components the accessor does not name and every value of a source
// without an array read as 0 (names as the empty string).
struct TDaeSource {
    const std::vector<float>* floats = nullptr;
    const std::vector<int32_t>* ints = nullptr;
    const std::vector<str>* names = nullptr;
    // Limited to the elements that start inside the array.
    int64_t count = 0;
    int64_t offset = 0;
    int64_t stride = 1;
    std::vector<int64_t> components;

    float Get(int64_t element, int component) const;
    str GetName(int64_t element, int component) const;
};

enum class TDaeArrayKind { None, Float, Int, Name };

struct TDaeArrays {
    std::map<std::string, std::vector<float>, std::less<>> floatArrays;
    std::map<std::string, std::vector<int32_t>, std::less<>> intArrays;
    std::map<std::string, std::vector<str>, std::less<>> nameArrays;
    std::map<std::string, TDaeSource, std::less<>> floatSources;
    std::map<std::string, TDaeSource, std::less<>> intSources;
    std::map<std::string, TDaeSource, std::less<>> nameSources;
    std::string currentId;
    TDaeArrayKind currentKind = TDaeArrayKind::None;
};

// The number of positions a param type covers (1 for unknown types).
int DaeParamTypeSize(std::string_view type);
// FilterFromName and WrapFromName: the effect filter (0 point, 1 linear)
// and addressing mode (0 clamp, 1 wrap, 2 mirror) of a sampler's texts.
int FilterFromName(std::string_view name);
int WrapFromName(std::string_view name);

// --- The document -----------------------------------------------------------

// One mesh made from one primitive (or skin of one).
struct TDaeMeshEntry {
    TMeshPtr mesh;
    str material;  // the primitive's symbol, then the bound material id
    str skeleton;  // the skeleton root node id; empty for plain geometry
    str node;      // the node that instanced the mesh
};

struct TDaeSampler {
    std::shared_ptr<TTexture> texture;
    int filter = -1;
    int wrapS = -1;
    int wrapT = -1;
};

class TDaeDocument {
public:
    using TEntryList = std::vector<TDaeMeshEntry>;

    // Reads the whole document. An empty textures folder is made from the
    // prefix: up to its last "/" and "textures".
    TDaeDocument(const str& prefix, const TDaeElement* root, const str& texturesFolder);

    bool GetResult() const { return m_result; }
    // The first reason the reader left something out or failed, for the
    // file's one log line; empty when it met none it could name.
    const str& GetFirstProblem() const { return m_firstProblem; }
    TContainerFile::TCameraList& GetCameras() { return m_cameras; }
    TContainerFile::TMeshList& GetMeshes() { return m_meshes; }
    TContainerFile::TModelList& GetModels() { return m_models; }
    TContainerFile::TAnimationList& GetAnimations() { return m_animations; }
    const str& GetTexturesFolder() const { return m_texturesFolder; }
    float GetUnitScale() const { return m_unitScale; }
    bool HasManyInfluences() const { return m_manyInfluences; }

    // Sources.
    bool ReadSource(const TDaeElement* source);
    const TDaeSource* GetFloatSource(const TDaeElement* input) const;
    const TDaeSource* GetNameSource(const TDaeElement* input) const;
    // One matrix per element of a float source, components 0 to 15 row by
    // row, translation times scale.
    TMat4 ReadMatrix(const TDaeSource& source, int64_t element, float scale) const;

    // Geometry and skins.
    bool ReadGeometries();
    // surplus: the primitive was built from the values its count calls for,
    // but its "p" holds more, or a second "p" follows (neither is read).
    bool ReadPrimitive(const str& geometryId, const TDaeSource* positions, const TDaeElement* primitive, int kind,
                       bool& surplus);
    bool InstanceController(const str& controllerId, const str& skeletonRoot, TEntryList& entries);
    bool ReadController(const TDaeElement* controller);
    bool ReadSkin(const str& controllerId, const TDaeElement* skin, const TDaeMeshEntry& entry);
    bool CopyGeometryEntries(const str& geometryId, TEntryList& entries);

    // Materials.
    bool GetMaterialEffect(const str& materialId, std::shared_ptr<T3dEffect>& effect);
    bool ReadImage(const TDaeElement* image);
    bool ReadEffect(const TDaeElement* effect);
    bool ReadSurfaces(const TDaeElement* profile);
    bool ReadSamplers(const TDaeElement* profile);
    bool ReadTechnique(const TDaeElement* profile, const str& effectId);
    bool ReadShading(const TDaeElement* shading, T3dEffect& effect);
    bool ReadMaterial(const TDaeElement* material);

    // Scenes and animations.
    bool ReadVisualScenes();
    bool ReadNode(const TDaeElement* node, const str& sceneId, const str& skeletonRoot);
    bool ReadInstance(const str& nodeId, const TDaeElement* instance, const str& skeletonRoot, TEntryList& entries);
    bool FindSkeletonRoot(const TDaeElement* node, str& skeletonRoot, const TDaeElement* scene);
    bool GetSkeleton(const str& rootId, TSkeletonPtr& skeleton);
    bool ReadAnimations();

private:
    struct TPrimitiveInput {
        const TDaeSource* source = nullptr;
        int offset = -1;
    };
    struct TPrimitive {
        int kind = 0;
        int k = 0;
        int vertexOffset = -1;
        std::vector<TPrimitiveInput> texcoords;
        TPrimitiveInput normal;
        TPrimitiveInput color;
        std::vector<int32_t> values;
    };

    bool ReadMesh(const str& geometryId, const TDaeElement* mesh);
    bool BuildPrimitiveMesh(const str& geometryId, const TDaeSource& positions, const TPrimitive& primitive,
                            const str& material);
    bool BuildSkinMesh(const str& controllerId, const TDaeMeshEntry& entry, const TMat4& bindShape,
                       const TDaeSource& inverseBind, const TDaeSource& weights, const TDaeSource* jointNames,
                       int k, int jointPosition, int weightPosition, const std::vector<int32_t>& vcount,
                       const std::vector<int32_t>& v);
    bool ReadArray(const TDaeElement* array, TDaeArrayKind kind);
    bool BuildSource(const TDaeElement* accessor, TDaeSource& source) const;
    bool ReadLibraries();
    void ReadVisualScene(const TDaeElement* scene, bool& result);
    bool MakeModel(const str& sceneId);
    void ReadBones(const TDaeElement* node, int32_t parent, std::vector<TBone>& bones);
    // Takes the room for count more mesh entries from the budget.
    bool SpendEntries(size_t count);
    bool ReadAnimation(const TDaeElement* animation, std::vector<TAnimationChannel>& channels, float& length);
    // Registers the asset under name, name_, name__ ... whichever is free.
    void RegisterUnique(const str& name, const TAssetPtr& asset) const;
    // Takes bytes from the document's build budget; false (logged once)
    // when it is spent.
    bool Spend(int64_t bytes, const char* what);

    // Keeps the first reason given (see GetFirstProblem).
    void NoteProblem(const str& why);

    bool m_result = true;
    str m_firstProblem;
    TContainerFile::TCameraList m_cameras;
    TContainerFile::TMeshList m_meshes;
    TContainerFile::TAnimationList m_animations;
    TContainerFile::TModelList m_models;
    str m_prefix;
    str m_texturesFolder;
    float m_unitScale = 1.0f;
    const TDaeElement* m_root = nullptr;
    bool m_librariesRead = false;
    bool m_manyInfluences = false;
    bool m_budgetReported = false;
    int64_t m_bytesLeft = kMaxDaeBuildBytes;
    TDaeArrays m_arrays;
    std::map<std::string, std::shared_ptr<TTexture>, std::less<>> m_textures;
    std::map<std::string, std::shared_ptr<T3dEffect>, std::less<>> m_effects;
    std::map<std::string, TSkeletonPtr, std::less<>> m_skeletons;
    std::map<const TMesh*, std::unordered_map<int32_t, std::vector<uint16_t>>> m_vertexOrigins;
    std::map<std::string, TEntryList, std::less<>> m_sceneEntries;
    std::map<std::string, TEntryList, std::less<>> m_geometryEntries;
    std::map<std::string, TEntryList, std::less<>> m_controllerEntries;
    // Controllers read once, whether or not they made entries.
    std::set<std::string, std::less<>> m_controllersRead;
    std::map<std::string, TDaeSampler, std::less<>> m_samplers;
};

}  // namespace TR50
