// The COLLADA document reader: number parsing, the store of arrays and
// sources, and the order in which a document is read.
#include "core/model/daedocument.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "core/asset/assetmanager.h"
#include "core/base/log.h"
#include "core/model/daexml.h"

namespace TR50 {

using namespace Dae;

namespace {

// Compares against fixed characters, so neither the process locale nor the sign of char affects
// where a word ends.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Calls f(first, last) on every white-space separated word of the text
// until f answers false.
template <class F>
void ForEachWord(const char* text, F f)
{
    const char* p = text;
    for (;;) {
        while (*p && IsSpace(*p)) ++p;
        if (!*p) return;
        const char* start = p;
        while (*p && !IsSpace(*p)) ++p;
        // The word is handed over as a pointer pair into the text, not as a copy, so it is not
        // null-terminated and f must respect its end.
        if (!f(start, p)) return;
    }
}

// The number at the start of the word; 0 when the word does not start
// with one.
template <class T>
T WordValue(const char* first, const char* last)
{
    // std::from_chars accepts a minus sign but no leading plus, so "+2.5" would read as 0 without
    // this step.
    if (first != last && *first == '+') ++first;
    T value{};
    auto [ptr, error] = std::from_chars(first, last, value);
    (void)ptr;
    // Only the start of the word has to be a number: "12abc" gives 12, and "1.5" read as an
    // integer gives 1. A number out of range for T sets an error too and gives 0.
    return error == std::errc() ? value : T{};
}

// Room for the values a text can hold at most, so a large count over a
// short text allocates nothing it cannot fill.
size_t ReserveFor(const char* text, int64_t count)
{
    // Each word takes at least one character and all but the last need a separator, so "1 2 3"
    // with its 5 characters gives 5 / 2 + 1 = 3.
    return size_t(std::min<int64_t>(count, int64_t(std::strlen(text) / 2 + 1)));
}

}  // namespace

bool ParseFloats(const char* text, int64_t count, float scale, std::vector<float>& out)
{
    out.clear();
    if (count < 0 || count > kMaxDaeCount) return false;
    // An absent text is not an error here: the result is an empty list, and callers that need a
    // fixed number of values check the size themselves.
    if (!text || count == 0) return true;
    out.reserve(ReserveFor(text, count));
    ForEachWord(text, [&](const char* first, const char* last) {
        out.push_back(WordValue<float>(first, last) * scale);
        return int64_t(out.size()) < count;
    });
    return true;
}

bool ParseInts(const char* text, int64_t count, std::vector<int32_t>& out)
{
    out.clear();
    if (count < -1 || count > kMaxDaeCount) return false;
    if (!text || count == 0) return true;
    // Reading every word still stops one past the limit. That extra value is how the last line
    // tells a list that is too long from one that just fits.
    const int64_t limit = count < 0 ? kMaxDaeCount + 1 : count;
    out.reserve(ReserveFor(text, limit));
    ForEachWord(text, [&](const char* first, const char* last) {
        out.push_back(WordValue<int32_t>(first, last));
        return int64_t(out.size()) < limit;
    });
    return int64_t(out.size()) <= kMaxDaeCount;
}

bool ParseNames(const char* text, int64_t count, std::vector<str>& out)
{
    out.clear();
    if (count < 0 || count > kMaxDaeCount) return false;
    if (count == 0) return true;
    // Unlike the number parsers, names must reach the full count, so an absent text fails as soon
    // as one name is asked for.
    if (!text) return false;
    out.reserve(ReserveFor(text, count));
    ForEachWord(text, [&](const char* first, const char* last) {
        out.emplace_back(first, int(std::min<ptrdiff_t>(last - first, kMaxDaeNameChars)));
        return int64_t(out.size()) < count;
    });
    return int64_t(out.size()) == count;
}

bool ParseMatrix(const char* text, float scale, TMat4& out)
{
    std::vector<float> values;
    // The values go into a local list first, so out is untouched unless all sixteen are there.
    if (!ParseFloats(text, 16, 1.0f, values) || values.size() < 16) return false;
    for (int i = 0; i < 16; ++i) out.At(i / 4, i % 4) = values[size_t(i)];
    // Only the last column of the first three rows is a length, which are values 3, 7 and 11 of
    // the text. The rotation part must not be scaled.
    for (int row = 0; row < 3; ++row) out.At(row, 3) *= scale;
    return true;
}

TColor ReadColor(const TDaeElement* element)
{
    std::vector<float> values;
    ParseFloats(Text(Child(element, "color")), 4, 1.0f, values);
    // Pads a short list with zeros, so the four reads below stay in range even when nothing was
    // parsed.
    values.resize(4, 0.0f);
    return TColor(values[0], values[1], values[2], values[3]);
}

// --- Sources -----------------------------------------------------------------

float TDaeSource::Get(int64_t element, int component) const
{
    if (!floats || element < 0 || element >= count || component < 0 || size_t(component) >= components.size())
        return 0.0f;
    // With stride 3, offset 1 and components {0, 1, 2}, element 2, component 1 lies at 2 * 3 + 1 +
    // 1 = 8. An element may start inside the array and still run past its end, so the position is
    // checked again.
    const int64_t position = element * stride + components[size_t(component)] + offset;
    return position >= 0 && position < int64_t(floats->size()) ? (*floats)[size_t(position)] : 0.0f;
}

str TDaeSource::GetName(int64_t element, int component) const
{
    if (!names || element < 0 || element >= count || component < 0 || size_t(component) >= components.size())
        return str();
    // The same position rule as in Get, applied to the name array; a source over numbers has no
    // names and has already returned the empty string.
    const int64_t position = element * stride + components[size_t(component)] + offset;
    return position >= 0 && position < int64_t(names->size()) ? (*names)[size_t(position)] : str();
}

int DaeParamTypeSize(std::string_view type)
{
    static const std::unordered_map<std::string_view, int> sizes = {
        {"bool", 1}, {"bool2", 2}, {"bool3", 3}, {"bool4", 4}, {"datetime", 1}, {"float", 1}, {"float2", 2},
        {"float3", 3}, {"float4", 4}, {"float2x2", 4}, {"float2x3", 6}, {"float2x4", 8}, {"float3x2", 6},
        {"float3x3", 9}, {"float3x4", 12}, {"float4x2", 8}, {"float4x3", 12}, {"float4x4", 16}, {"float7", 7},
        {"int", 1}, {"int2", 2}, {"int3", 3}, {"int4", 4}, {"int2x2", 4}, {"int3x3", 9}, {"int4x4", 16},
        {"morphmethodtype", 1}, {"name", 1}, {"ncname", 1}, {"nodetype", 1}, {"string", 1}, {"idref", 1},
        {"token", 1}, {"uint", 1}, {"upaxistype", 1}, {"urifragmenttype", 1}, {"versiontype", 1},
        {"fx_sampler_filter_common", 1}, {"fx_sampler_wrap_common", 1}, {"fx_surface_face_enum", 1},
        {"fx_surface_type_enum", 1}, {"fx_opaque_enum", 1}, {"fx_surface_format_hint_channels_enum", 1},
        {"fx_surface_format_hint_precision_enum", 1}, {"fx_surface_format_hint_range_enum", 1},
        {"fx_surface_format_hint_option_enum", 1},
    };
    // The lookup is case-sensitive. A spelling that is not in the table, such as "Name", falls
    // back to 1.
    auto it = sizes.find(type);
    return it == sizes.end() ? 1 : it->second;
}

bool TDaeDocument::ReadArray(const TDaeElement* array, TDaeArrayKind kind)
{
    const std::string id(Attr(array, "id"));
    // Set before anything can fail or return early, because ReadSource falls back on the last
    // array seen when an accessor names its own source.
    m_arrays.currentId = id;
    m_arrays.currentKind = kind;
    // Stays 0 when the attribute is missing or not a number, which stores an empty array rather
    // than failing.
    int64_t count = 0;
    array->QueryInt64Attribute("count", &count);
    const char* text = Text(array);
    switch (kind) {
    case TDaeArrayKind::Float: {
        // The first array with an id wins. A repeat is not parsed and must not replace the stored
        // one, since sources already point at it.
        if (m_arrays.floatArrays.count(id)) return true;
        std::vector<float> values;
        if (!ParseFloats(text, count, 1.0f, values)) return false;
        m_arrays.floatArrays.emplace(id, std::move(values));
        return true;
    }
    case TDaeArrayKind::Int: {
        if (m_arrays.intArrays.count(id)) return true;
        std::vector<int32_t> values;
        // ParseInts takes -1 to mean every word, so a negative count from the document has to be
        // refused before the call.
        if (count < 0 || !ParseInts(text, count, values)) return false;
        m_arrays.intArrays.emplace(id, std::move(values));
        return true;
    }
    case TDaeArrayKind::Name: {
        if (m_arrays.nameArrays.count(id)) return true;
        std::vector<str> values;
        if (!ParseNames(text, count, values)) return false;
        m_arrays.nameArrays.emplace(id, std::move(values));
        return true;
    }
    case TDaeArrayKind::None:
        break;
    }
    return false;
}

bool TDaeDocument::BuildSource(const TDaeElement* accessor, TDaeSource& source) const
{
    int64_t count = 0, stride = 0, offset = 0;
    accessor->QueryInt64Attribute("count", &count);
    accessor->QueryInt64Attribute("stride", &stride);
    accessor->QueryInt64Attribute("offset", &offset);
    // With all three numbers bounded, element * stride + offset in TDaeSource stays well within 64
    // bits.
    if (count < 0 || count > kMaxDaeCount || stride < 0 || stride > kMaxDaeCount || offset < 0 ||
        offset > kMaxDaeCount)
        return false;
    // A stride that is missing or 0 counts as 1, which also keeps the division below from dividing
    // by zero.
    source.stride = stride == 0 ? 1 : stride;
    source.offset = offset;
    const size_t size = source.floats ? source.floats->size()
                        : source.ints ? source.ints->size()
                        : source.names ? source.names->size()
                                       : 0;
    // An accessor without elements drops its array, so each later read of it gives 0 or the empty
    // string. The size was taken before this on purpose: the params are still read.
    if (count == 0) {
        source.floats = nullptr;
        source.ints = nullptr;
        source.names = nullptr;
    }
    // Only the elements that start inside the array can be read.
    const int64_t inside = int64_t(size) > offset ? (int64_t(size) - offset - 1) / source.stride + 1 : 0;
    // For 8 values, offset 0 and stride 3 this allows (8 - 0 - 1) / 3 + 1 = 3 elements. The third
    // starts at 6 and lacks its last component, which Get then reads as 0.
    source.count = std::min(count, inside);
    if (size == 0) return true;
    int64_t position = 0;
    ForEach(accessor, "param", [&](const TDaeElement* param) {
        const int n = DaeParamTypeSize(Attr(param, "type"));
        // A param without a name is skipped but still takes up room: an unnamed float followed by
        // a named float3 gives the components {1, 2, 3}. A float4x4 gives the sixteen components
        // ReadMatrix asks for.
        if (!Attr(param, "name").empty() && source.components.size() < size_t(kMaxDaeCount))
            for (int i = 0; i < n; ++i) source.components.push_back(position + i);
        position += n;
    });
    return true;
}

bool TDaeDocument::ReadSource(const TDaeElement* element)
{
    bool result = true;
    // The call stands before "&& result" so that each array is read even after an earlier one
    // failed.
    if (const TDaeElement* a = Child(element, "float_array")) result = ReadArray(a, TDaeArrayKind::Float) && result;
    if (const TDaeElement* a = Child(element, "int_array")) result = ReadArray(a, TDaeArrayKind::Int) && result;
    if (const TDaeElement* a = Child(element, "Name_array")) result = ReadArray(a, TDaeArrayKind::Name) && result;
    if (const TDaeElement* a = Child(element, "IDREF_array")) result = ReadArray(a, TDaeArrayKind::Name) && result;

    const std::string id(Attr(element, "id"));
    // One id names one source across all three kinds. ReadSkin reads the same source elements
    // again for each mesh of a geometry, and this makes the repeats harmless.
    if (m_arrays.floatSources.count(id) || m_arrays.intSources.count(id) || m_arrays.nameSources.count(id))
        return result;
    const TDaeElement* accessor = Child(Child(element, "technique_common"), "accessor");
    if (!accessor) return result;

    std::string_view arrayId = DropFirst(Attr(accessor, "source"));
    TDaeSource source;
    TDaeArrayKind kind = TDaeArrayKind::None;
    // Float arrays are searched first, then integers, then names, which settles an id used for
    // more than one kind. The source keeps a pointer to the array; std::map does not move its
    // elements when others are inserted.
    if (auto f = m_arrays.floatArrays.find(arrayId); f != m_arrays.floatArrays.end()) {
        source.floats = &f->second;
        kind = TDaeArrayKind::Float;
    } else if (auto i = m_arrays.intArrays.find(arrayId); i != m_arrays.intArrays.end()) {
        source.ints = &i->second;
        kind = TDaeArrayKind::Int;
    } else if (auto n = m_arrays.nameArrays.find(arrayId); n != m_arrays.nameArrays.end()) {
        source.names = &n->second;
        kind = TDaeArrayKind::Name;
    } else if (arrayId == id) {
        // The accessor names its own source: the array read last stands in.
        kind = m_arrays.currentKind;
        const std::string& current = m_arrays.currentId;
        if (kind == TDaeArrayKind::Float) {
            auto it = m_arrays.floatArrays.find(current);
            if (it != m_arrays.floatArrays.end()) source.floats = &it->second;
        } else if (kind == TDaeArrayKind::Int) {
            auto it = m_arrays.intArrays.find(current);
            if (it != m_arrays.intArrays.end()) source.ints = &it->second;
        } else if (kind == TDaeArrayKind::Name) {
            auto it = m_arrays.nameArrays.find(current);
            if (it != m_arrays.nameArrays.end()) source.names = &it->second;
        }
        if (!source.floats && !source.ints && !source.names) return false;
    } else {
        return false;
    }
    if (!BuildSource(accessor, source)) return false;
    // The kind of the array decides which map holds the source, so GetFloatSource never returns
    // one over integers or names.
    switch (kind) {
    case TDaeArrayKind::Float: m_arrays.floatSources.emplace(id, std::move(source)); break;
    case TDaeArrayKind::Int: m_arrays.intSources.emplace(id, std::move(source)); break;
    case TDaeArrayKind::Name: m_arrays.nameSources.emplace(id, std::move(source)); break;
    case TDaeArrayKind::None: return false;
    }
    return result;
}

const TDaeSource* TDaeDocument::GetFloatSource(const TDaeElement* input) const
{
    // Gives null both for an unknown id and for a source of another kind. The pointer stays good
    // while more sources are read, as map elements do not move.
    auto it = m_arrays.floatSources.find(DropFirst(Attr(input, "source")));
    return it == m_arrays.floatSources.end() ? nullptr : &it->second;
}

const TDaeSource* TDaeDocument::GetNameSource(const TDaeElement* input) const
{
    auto it = m_arrays.nameSources.find(DropFirst(Attr(input, "source")));
    return it == m_arrays.nameSources.end() ? nullptr : &it->second;
}

TMat4 TDaeDocument::ReadMatrix(const TDaeSource& source, int64_t element, float scale) const
{
    TMat4 m;
    // Component i goes to row i / 4, column i % 4, so component 7 is the translation in y.
    // Components the source lacks become 0, not identity entries.
    for (int i = 0; i < 16; ++i) m.At(i / 4, i % 4) = source.Get(element, i);
    for (int row = 0; row < 3; ++row) m.At(row, 3) *= scale;
    return m;
}

// --- The document ----------------------------------------------------------

void TDaeDocument::NoteProblem(const str& why)
{
    // Later reasons are dropped, so the order of the calls decides which one the log line shows.
    if (m_firstProblem.IsEmpty()) m_firstProblem = why;
}

TDaeDocument::TDaeDocument(const str& prefix, const TDaeElement* root, const str& texturesFolder)
    : m_prefix(prefix), m_texturesFolder(texturesFolder), m_root(root)
{
    if (m_texturesFolder.IsEmpty()) {
        std::string_view p = View(prefix);
        const size_t slash = p.rfind('/');
        // A prefix "models/tank" gives "models/textures"; one without a slash gives just
        // "textures".
        const std::string folder = std::string(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1)) + "textures";
        m_texturesFolder = ToStr(folder);
    }
    std::string_view folder = View(m_texturesFolder);
    if (!folder.empty() && folder.back() == '/') m_texturesFolder = ToStr(folder.substr(0, folder.size() - 1));

    const TDaeElement* asset = Child(root, "asset");
    if (const TDaeElement* unit = Child(asset, "unit")) {
        double meter = 1.0;
        // Converting a double beyond the float range is undefined in C++, so such a value becomes
        // an infinity of the same sign. A missing or unreadable attribute leaves the scale at 1.
        if (unit->QueryDoubleAttribute("meter", &meter) == tinyxml2::XML_SUCCESS)
            m_unitScale = std::fabs(meter) > FLT_MAX ? std::copysign(HUGE_VALF, float(meter > 0 ? 1 : -1)) : float(meter);
    }
    // The up axis is read and compared; nothing converts axes.
    const bool yUp = std::string_view(Text(Child(asset, "up_axis"))) == "Y_UP";
    (void)yUp;

    // The unit scale must be known by now, since vertices are scaled as they are built. Geometries
    // come before scenes because controllers look up finished geometry meshes. Each stage runs
    // even when an earlier one failed.
    m_result = ReadGeometries() && m_result;
    m_result = ReadVisualScenes() && m_result;
    m_result = ReadAnimations() && m_result;
}

void TDaeDocument::RegisterUnique(const str& name, const TAssetPtr& asset) const
{
    TAssetManager* manager = TAssetManager::Instance();
    if (!manager) return;
    // With "hull" and "hull_" both taken, the asset is registered as "hull__".
    str unique = name;
    while (manager->FindAsset(unique)) unique += "_";
    manager->RegisterAsset(unique, asset, false);
}

bool TDaeDocument::Spend(int64_t bytes, const char* what)
{
    // A refused request takes nothing from the budget, so a smaller part that comes later can
    // still fit.
    if (bytes <= m_bytesLeft) {
        m_bytesLeft -= bytes;
        return true;
    }
    if (!m_budgetReported) {
        m_budgetReported = true;
        DebugOut(StrPrintf("TDaeDocument : %s left out: %s builds more than %lld bytes", LogSafeName(m_prefix.c_str()).c_str(),
                           what, static_cast<long long>(kMaxDaeBuildBytes)));
    }
    return false;
}

}  // namespace TR50
