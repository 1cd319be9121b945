// tMesh: the ".dcombo" reader, the derived tables and the point and label
// queries. See mesh.h for the reader's guarantees.
#include "game/world/mesh.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/file/file.h"
#include "core/nav/navgeometry.h"
#include "core/nav/navmesh.h"
#include "game/world/pathfind.h"

namespace TR50 {

namespace {

constexpr uint32_t kTagVert = 0x56455254u;  // "VERT"
constexpr uint32_t kTagMesh = 0x4D455348u;  // "MESH"
constexpr uint32_t kTagDbf = 0x44424600u;   // "DBF" and a zero byte
constexpr float kNoDistance = 10000000.0f;

// A little-endian 16-bit value at p.
uint16_t LittleU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Bounds-checked little-endian reads over a byte view; a read past the end
// fails and leaves the position alone.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t Left() const { return m_size - m_pos; }

    bool Tag(uint32_t& out)
    {
        if (Left() < 4) return false;
        const uint8_t* p = m_data + m_pos;
        out = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
        m_pos += 4;
        return true;
    }
    bool U32(uint32_t& out)
    {
        if (Left() < 4) return false;
        const uint8_t* p = m_data + m_pos;
        out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        m_pos += 4;
        return true;
    }
    bool I32(int32_t& out)
    {
        uint32_t u;
        if (!U32(u)) return false;
        out = int32_t(u);
        return true;
    }
    bool U16(uint16_t& out)
    {
        if (Left() < 2) return false;
        out = LittleU16(m_data + m_pos);
        m_pos += 2;
        return true;
    }
    bool I16(int16_t& out)
    {
        uint16_t u;
        if (!U16(u)) return false;
        out = int16_t(u);
        return true;
    }
    // The next n bytes, in place.
    bool Block(size_t n, const uint8_t*& out)
    {
        if (Left() < n) return false;
        out = m_data + m_pos;
        m_pos += n;
        return true;
    }
    // A 16-bit length and that many bytes, each byte one Latin-1 character;
    // zero bytes are dropped.
    bool Text(str& out)
    {
        uint16_t n;
        if (!U16(n) || Left() < n) return false;
        std::string utf8;
        utf8.reserve(size_t(n) * 2);
        for (uint16_t i = 0; i < n; ++i) {
            const uint8_t b = m_data[m_pos + i];
            if (b == 0) continue;
            if (b < 0x80) {
                utf8.push_back(char(b));
            } else {
                utf8.push_back(char(0xC0 | b >> 6));
                utf8.push_back(char(0x80 | (b & 0x3F)));
            }
        }
        m_pos += n;
        out = str(utf8.data(), int(utf8.size()));
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// True when count records of at least recordBytes each fit in what is left.
bool CountFits(const ByteReader& in, uint32_t count, size_t recordBytes)
{
    return uint64_t(count) * recordBytes <= in.Left();
}

bool HasVertex(const tMeshTri& tri, int32_t v)
{
    return tri.vertices[0] == v || tri.vertices[1] == v || tri.vertices[2] == v;
}

// An enabled triangle with area: a flat one holds no point, so it neither
// joins its neighbours nor gives the floor a wall.
bool Walkable(const std::vector<TVec2>& vertices, const tMeshTri& tri)
{
    return tri.enabled &&
           !IsFlat(vertices[size_t(tri.vertices[0])], vertices[size_t(tri.vertices[1])], vertices[size_t(tri.vertices[2])]);
}

// BuildAdjacency's note on each triangle, which BuildBoundary reads: whether
// it is walkable and, for a walkable one, which of its edges (edge k runs
// from corner k to corner k + 1) have no neighbour across them.
constexpr uint8_t kWalkableNote = 1;
constexpr uint8_t OpenEdgeNote(int k) { return uint8_t(2u << k); }
constexpr uint8_t kAllEdgesOpen = 2 | 4 | 8;
// While the neighbours are paired: offered more than three, so one may have
// been dropped.
constexpr uint8_t kCrowdedNote = 16;

// The edges of a walkable triangle that none of its listed neighbours shares.
uint8_t OpenEdges(const tMeshTri& tri, const std::vector<tMeshTri>& triangles)
{
    uint8_t open = 0;
    for (int k = 0; k < 3; ++k) {
        const int32_t a = tri.vertices[k], b = tri.vertices[(k + 1) % 3];
        bool interior = false;
        for (int32_t n : tri.neighbours) {
            if (n == -1) continue;
            const tMeshTri& other = triangles[size_t(n)];
            if (HasVertex(other, a) && HasVertex(other, b)) {
                interior = true;
                break;
            }
        }
        if (!interior) open |= OpenEdgeNote(k);
    }
    return open;
}

}  // namespace

// --- Geometry ---

TVec2 ClosestPointOnSegment(const TVec2& p, const TVec2& a, const TVec2& b)
{
    if (a == b) return a;
    const TVec2 ab = b - a;
    const TVec2 ap = p - a;
    float t = (ap.x * ab.x + ap.y * ab.y) / (ab.x * ab.x + ab.y * ab.y);
    t = std::clamp(t, 0.0f, 1.0f);
    return a + ab * t;
}

TVec2 ClosestPointOnTriangle(const TVec2& p, const TVec2& a, const TVec2& b, const TVec2& c)
{
    const TVec2 onAb = ClosestPointOnSegment(p, a, b);
    const TVec2 onBc = ClosestPointOnSegment(p, b, c);
    const TVec2 onCa = ClosestPointOnSegment(p, c, a);
    const float dab = onAb.DistanceSquared(p);
    const float dbc = onBc.DistanceSquared(p);
    const float dca = onCa.DistanceSquared(p);
    if (dab < dbc) return dab < dca ? onAb : onCa;
    return dbc < dca ? onBc : onCa;
}

// --- Object life ---

LuaClassRecord& tMesh::StaticClassRecord()
{
    static LuaClassRecord record{"tMesh", &tMesh::Create, &tMesh::RegisterMethods, nullptr};
    return record;
}

namespace {

const LuaClassRegistrar s_meshRegistrar(tMesh::StaticClassRecord(), &baseObj::StaticClassRecord());

// The generations of every walk mesh of the process: a floor's generation
// is never another floor's, so an address and a generation tell a floor.
std::atomic<uint64_t> gFloorGenerations{0};

}  // namespace

tMesh::tMesh() : m_generation(++gFloorGenerations) { SetClassRecord(&StaticClassRecord()); }

tMesh::~tMesh() = default;

void tMesh::ClearTables()
{
    m_sourceName = str();
    m_leftOutLogged = false;
    m_vertices.clear();
    m_vertexLabels.clear();
    m_triangles.clear();
    m_polyLabels.clear();
    m_boundaryEdges.clear();
    m_boundaryVerts.clear();
    m_triangleNotes.clear();
    FloorChanged();
}

void tMesh::Clear()
{
    m_offset = TVec2(0.0f, 0.0f);
    m_scale = TVec2(1.0f, 1.0f);
    m_ownerName = str();
    ClearTables();
}

// --- Loading and building ---

int tMesh::Load(const str& path)
{
    ClearTables();
    TFile file;
    if (!file.Open(path, kFileModeRead)) return 1;
    // Read in chunks up to one byte past the bound, so that neither a
    // missing length nor an oversized file goes unnoticed.
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        const int got = file.Read(chunk, int(sizeof chunk));
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > size_t(kMaxDcomboBytes)) break;
    }
    file.Close();
    const int result = LoadFromBytes(bytes.data(), bytes.size());
    m_sourceName = path;
    if (result != 0)
        DebugOut(StrFormat("Walk mesh %s is %s; the room has no walk area from it", LogSafeName(path.c_str()),
                           bytes.size() > size_t(kMaxDcomboBytes) ? "too large" : "damaged or cut short"));
    return result;
}

int tMesh::LoadFromBytes(const uint8_t* data, size_t size)
{
    ClearTables();
    if (!data || size > size_t(kMaxDcomboBytes) || !ParseDcombo(data, size)) {
        ClearTables();
        return 1;
    }
    BuildAdjacency();
    ComputeCentroids();
    BuildBoundary();
    return 0;
}

bool tMesh::ParseDcombo(const uint8_t* data, size_t size)
{
    ByteReader in(data, size);
    uint32_t tag = 0, kind = 0;
    int32_t version = 0;
    if (!in.Tag(tag) || !in.Tag(kind) || !in.I32(version)) return false;
    if (tag != kTagVert || kind != kTagDbf || version != 1) return false;

    uint32_t vertexCount = 0;
    if (!in.U32(vertexCount) || !CountFits(in, vertexCount, 4)) return false;
    m_vertices.reserve(vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        int16_t x, y;
        if (!in.I16(x) || !in.I16(y)) return false;
        m_vertices.emplace_back(float(x), float(y));
    }

    uint32_t labelCount = 0;
    // A label is at least an index and a text length.
    if (!in.U32(labelCount) || !CountFits(in, labelCount, 6)) return false;
    for (uint32_t i = 0; i < labelCount; ++i) {
        int32_t index;
        str label;
        if (!in.I32(index) || uint32_t(index) >= vertexCount || !in.Text(label)) return false;
        m_vertexLabels[label] = index;
    }

    if (!in.Tag(tag) || !in.Tag(kind) || !in.I32(version)) return false;
    if (tag != kTagMesh || kind != kTagDbf || (version != 1 && version != 2)) return false;

    uint32_t triangleCount = 0;
    const size_t recordBytes = version == 2 ? 10 : 8;
    if (!in.U32(triangleCount) || !CountFits(in, triangleCount, recordBytes)) return false;
    const uint8_t* record = nullptr;
    if (!in.Block(size_t(triangleCount) * recordBytes, record)) return false;
    m_triangles.resize(triangleCount);
    for (tMeshTri& tri : m_triangles) {
        for (int k = 0; k < 3; ++k) {
            const uint16_t index = LittleU16(record + 2 * k);
            if (index >= vertexCount) return false;
            tri.vertices[k] = index;
        }
        tri.labelIndex = int16_t(LittleU16(record + 6));
        tri.extraTag = version == 2 ? int32_t(LittleU16(record + 8)) : -1;
        record += recordBytes;
    }

    uint32_t polyLabelCount = 0;
    if (!in.U32(polyLabelCount) || !CountFits(in, polyLabelCount, 6)) return false;
    m_polyLabels.reserve(polyLabelCount);
    for (uint32_t i = 0; i < polyLabelCount; ++i) {
        int32_t triangle;
        str label;
        if (!in.I32(triangle) || uint32_t(triangle) >= triangleCount || !in.Text(label)) return false;
        m_polyLabels.push_back(label);
    }
    // Label indices are checked once the labels are known.
    for (const tMeshTri& tri : m_triangles) {
        if (tri.labelIndex >= 0 && uint32_t(tri.labelIndex) >= polyLabelCount) return false;
    }
    return true;
}

void tMesh::BuildFromRect(const TRect& rect)
{
    m_vertices.clear();
    m_vertexLabels.clear();
    const float l = float(rect.left), t = float(rect.top), r = float(rect.right), b = float(rect.bottom);
    m_vertices = {TVec2(l, t), TVec2(r, t), TVec2(r, b), TVec2(l, b)};
    m_triangles.clear();
    m_polyLabels.clear();
    const int32_t corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& c : corners) {
        tMeshTri tri;
        std::copy(c, c + 3, tri.vertices);
        tri.extraTag = -1;
        m_triangles.push_back(tri);
    }
    BuildAdjacency();
    ComputeCentroids();
    BuildBoundary();
}

// --- Coordinates ---

TVec2 tMesh::ToMesh(const TVec2& scenePoint) const
{
    return TVec2(scenePoint.x / m_scale.x - m_offset.x, scenePoint.y / m_scale.y - m_offset.y);
}

TVec2 tMesh::FromMesh(const TVec2& meshPoint) const { return (meshPoint + m_offset).MulComponents(m_scale); }

TVec2 tMesh::GetVertex(int index) const
{
    if (!IsVertexIndex(index)) return FromMesh(TVec2());
    return FromMesh(m_vertices[size_t(index)]);
}

TVec2 tMesh::GetTriangleVertex(int triangle, int corner) const
{
    if (!IsTriangleIndex(triangle) || corner < 0 || corner > 2) return FromMesh(TVec2());
    return GetVertex(m_triangles[size_t(triangle)].vertices[corner]);
}

void tMesh::BakeScale(TVec2 factor)
{
    for (TVec2& v : m_vertices) v *= factor;
    FloorChanged();
}

void tMesh::BakeOffset(TVec2 delta)
{
    for (TVec2& v : m_vertices) v += delta;
    FloorChanged();
}

// --- Hit tests and nearest points ---

int tMesh::PolyCollideAt(int index, const TVec2& point) const
{
    if (!IsTriangleIndex(index)) return -1;
    const tMeshTri& tri = m_triangles[size_t(index)];
    if (!tri.enabled) return -1;
    const TVec2 p = ToMesh(point);
    return PointInTriangle(p, m_vertices[size_t(tri.vertices[0])], m_vertices[size_t(tri.vertices[1])],
                           m_vertices[size_t(tri.vertices[2])])
               ? index
               : -1;
}

TVec2 tMesh::ClosestPointInPoly(int index, const TVec2& point) const
{
    if (!IsTriangleIndex(index)) return point;
    if (PolyCollideAt(index, point) == index) return point;
    const tMeshTri& tri = m_triangles[size_t(index)];
    return ClosestPointOnTriangle(point, m_vertices[size_t(tri.vertices[0])], m_vertices[size_t(tri.vertices[1])],
                                  m_vertices[size_t(tri.vertices[2])]);
}

TVec2 tMesh::ClosestPointOnMesh(const TVec2& point) const
{
    if (PolyCollide(point) != -1) return point;
    // No triangle holds the point: each one's nearest point is on its
    // sides. Points farther than the search radius are not looked at.
    float best = kNoDistance;
    size_t bestIndex = m_triangles.size();
    TVec2 result;
    auto consider = [&](size_t i) {
        ++m_trianglesTested;
        const tMeshTri& tri = m_triangles[i];
        const TVec2 c = ClosestPointOnTriangle(point, m_vertices[size_t(tri.vertices[0])],
                                               m_vertices[size_t(tri.vertices[1])], m_vertices[size_t(tri.vertices[2])]);
        const float d = c.DistanceSquared(point);
        if (d < best || (d == best && i < bestIndex)) {
            best = d;
            bestIndex = i;
            result = c;
        }
    };
    // Cells farther than the nearest point so far hold nothing nearer,
    // with a margin for the rounding of the float distances.
    auto reach = [&]() {
        const double away = std::sqrt(double(best));
        return away + 1e-4 * (away + std::fabs(double(point.x)) + std::fabs(double(point.y)));
    };
    PointGrid().VisitNear(point, reach, consider);
    return result;
}

std::vector<int> tMesh::CollectConnected(int start) const
{
    std::vector<int> order;
    std::vector<bool> seen(m_triangles.size(), false);
    std::vector<int> stack{start};
    while (!stack.empty()) {
        const int t = stack.back();
        stack.pop_back();
        if (!IsTriangleIndex(t) || seen[size_t(t)] || !m_triangles[size_t(t)].enabled) continue;
        seen[size_t(t)] = true;
        order.push_back(t);
        // Pushed in reverse so that the first slot is visited first.
        const int32_t* n = m_triangles[size_t(t)].neighbours;
        for (int k = 2; k >= 0; --k) {
            if (n[k] != -1) stack.push_back(n[k]);
        }
    }
    return order;
}

TVec2 tMesh::ClosestReachablePoint(const TVec2& from, const TVec2& to) const
{
    int t = PolyCollide(from);
    if (t == -1) t = PolyCollide(ClosestPointOnMesh(from));
    std::vector<int> set = CollectConnected(t);
    std::sort(set.begin(), set.end());
    float best = kNoDistance;
    TVec2 result;
    for (int i : set) {
        const TVec2 c = ClosestPointInPoly(i, to);
        const float d = c.DistanceSquared(to);
        if (d < best) {
            best = d;
            result = c;
        }
    }
    return result;
}

// --- Labels ---

bool tMesh::VertExists(str label) const { return m_vertexLabels.count(label) != 0; }

bool tMesh::GetVertByLabel(const str& label, TVec2& out) const
{
    auto it = m_vertexLabels.find(label);
    if (it == m_vertexLabels.end()) return false;
    out = GetVertex(it->second);
    return true;
}

TVec2 tMesh::LookupVertByLabel(str label) const
{
    TVec2 out(0.0f, 0.0f);
    GetVertByLabel(label, out);
    return out;
}

str tMesh::FindVertLabel(str prefix) const
{
    const int n = prefix.Length();
    if (n == 0) return str();
    for (const auto& [label, index] : m_vertexLabels) {
        (void)index;
        if (label.Length() >= n && label.Mid(0, n) == prefix) return label;
    }
    return str();
}

str tMesh::LookupPolyLabelByIndex(int index) const
{
    if (!IsTriangleIndex(index)) return str();
    const int32_t label = m_triangles[size_t(index)].labelIndex;
    if (label < 0 || uint32_t(label) >= m_polyLabels.size()) return str();
    return m_polyLabels[size_t(label)];
}

void tMesh::SetPolyState(str label, bool enabled)
{
    int changed = 0;
    for (size_t i = 0; i < m_triangles.size(); ++i) {
        if (!(LookupPolyLabelByIndex(int(i)) == label)) continue;
        if (m_triangles[i].enabled != enabled) ++changed;
        m_triangles[i].enabled = enabled;
    }
    if (changed == 0) return;
    BuildAdjacency();
    BuildBoundary();
}

// --- Derived tables ---

void tMesh::BuildAdjacency()
{
    // A triangle's neighbours are the walkable triangles that share exactly
    // two of its vertices (an edge; one with all three is a repeat, no
    // neighbour), the lowest numbered three of them, ascending. Walkable
    // triangles have three distinct vertices (a repeated one leaves no
    // area), so sharing is mutual. The walkable triangles' edges are filed
    // by their lower vertex (a counting sort), each as its upper vertex,
    // triangle and edge number, sorted within the file: the triangles on
    // one edge come together, ascending. An edge nobody was offered across
    // is open (a boundary edge), noted for BuildBoundary; a triangle offered
    // a fourth neighbour may have dropped one, and its open edges are worked
    // out from the three it keeps.
    const size_t triCount = m_triangles.size(), vertexCount = m_vertices.size();
    std::vector<uint8_t>& notes = m_triangleNotes;
    notes.assign(triCount, 0);
    std::vector<int32_t> start(vertexCount + 1, 0);
    auto lower = [](const tMeshTri& tri, int k) { return std::min(tri.vertices[k], tri.vertices[(k + 1) % 3]); };
    auto upper = [](const tMeshTri& tri, int k) { return std::max(tri.vertices[k], tri.vertices[(k + 1) % 3]); };
    for (size_t i = 0; i < triCount; ++i) {
        tMeshTri& tri = m_triangles[i];
        std::fill(std::begin(tri.neighbours), std::end(tri.neighbours), -1);
        if (!Walkable(m_vertices, tri)) continue;
        notes[i] = kWalkableNote | kAllEdgesOpen;
        for (int k = 0; k < 3; ++k) ++start[size_t(lower(tri, k)) + 1];
    }
    for (size_t v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
    // After the fill, start[v] is where v's file ends and v + 1's begins.
    const size_t edgeCount = size_t(start[vertexCount]);
    const std::unique_ptr<uint64_t[]> edges = std::make_unique_for_overwrite<uint64_t[]>(edgeCount);
    for (size_t i = 0; i < triCount; ++i) {
        if (!notes[i]) continue;
        const tMeshTri& tri = m_triangles[i];
        for (int k = 0; k < 3; ++k)
            edges[size_t(start[size_t(lower(tri, k))]++)] = uint64_t(uint32_t(upper(tri, k))) << 32 | uint64_t(i) << 2 | uint64_t(k);
    }
    // Keeps the three lowest numbers offered, ascending; false when the
    // slots were full (a number dropped, this one or another).
    auto offer = [](tMeshTri& tri, int32_t n) {
        int32_t* slots = tri.neighbours;
        const bool room = slots[2] == -1;
        if (!room && slots[2] < n) return false;
        int k = 2;
        while (k > 0 && (slots[k - 1] == -1 || slots[k - 1] > n)) {
            slots[k] = slots[k - 1];
            --k;
        }
        slots[k] = n;
        return room;
    };
    std::vector<int32_t> crowded;  // triangles offered more than three
    // p takes q as its neighbour across p's edge.
    auto take = [&](int32_t p, int edge, int32_t q) {
        uint8_t& note = notes[size_t(p)];
        if (!offer(m_triangles[size_t(p)], q) && !(note & kCrowdedNote)) {
            note |= kCrowdedNote;
            crowded.push_back(p);
        }
        note &= uint8_t(~OpenEdgeNote(edge));
    };
    auto triangleOf = [](uint64_t key) { return int32_t(uint32_t(key) >> 2); };
    auto edgeOf = [](uint64_t key) { return int(key & 3); };
    for (size_t v = 0, begin = 0; v < vertexCount; ++v) {
        const size_t end = size_t(start[v]);
        uint64_t* file = edges.get();
        SortEdgeFile(file + begin, file + end);
        for (size_t i = begin; i < end;) {
            size_t j = i + 1;
            while (j != end && file[j] >> 32 == file[i] >> 32) ++j;
            // Triangles p and q on this edge are neighbours unless q also
            // holds p's third corner; each takes the lowest three. Mostly
            // two triangles share an edge, and then one test answers for
            // both: q holds p's third corner exactly when p holds q's.
            if (j - i == 2) {
                const int32_t p = triangleOf(file[i]), q = triangleOf(file[i + 1]);
                const int32_t third = m_triangles[size_t(p)].vertices[(edgeOf(file[i]) + 2) % 3];
                if (!HasVertex(m_triangles[size_t(q)], third)) {
                    take(p, edgeOf(file[i]), q);
                    take(q, edgeOf(file[i + 1]), p);
                }
                i = j;
                continue;
            }
            for (size_t a = i; a != j; ++a) {
                const int32_t p = triangleOf(file[a]);
                const int32_t third = m_triangles[size_t(p)].vertices[(edgeOf(file[a]) + 2) % 3];
                int taken = 0;
                for (size_t b = i; b != j && taken < 3; ++b) {
                    const int32_t q = triangleOf(file[b]);
                    if (q == p || HasVertex(m_triangles[size_t(q)], third)) continue;
                    take(p, edgeOf(file[a]), q);
                    ++taken;
                }
            }
            i = j;
        }
        begin = end;
    }
    for (int32_t p : crowded) notes[size_t(p)] = kWalkableNote | OpenEdges(m_triangles[size_t(p)], m_triangles);
}

void tMesh::ComputeCentroids()
{
    for (tMeshTri& tri : m_triangles) {
        const TVec2 sum = m_vertices[size_t(tri.vertices[0])] + m_vertices[size_t(tri.vertices[1])] +
                          m_vertices[size_t(tri.vertices[2])];
        tri.centroid = sum / 3.0f;
    }
}

void tMesh::BuildBoundary()
{
    m_boundaryEdges.clear();
    m_boundaryVerts.clear();
    const bool noted = m_triangleNotes.size() == m_triangles.size();
    for (size_t i = 0; i < m_triangles.size(); ++i) {
        const tMeshTri& tri = m_triangles[i];
        const uint8_t note = noted ? m_triangleNotes[i]
                                   : (Walkable(m_vertices, tri) ? kWalkableNote | OpenEdges(tri, m_triangles) : 0);
        if (!(note & kWalkableNote) || !(note & kAllEdgesOpen)) continue;
        // Edges 2, 0 and 1: (v0, v2), (v1, v0), (v2, v1), each lower end first.
        for (int k : {2, 0, 1}) {
            if (!(note & OpenEdgeNote(k))) continue;
            const int32_t a = tri.vertices[k], b = tri.vertices[(k + 1) % 3];
            m_boundaryEdges.emplace_back(std::min(a, b), std::max(a, b));
        }
    }
    // The edges' ends, each once and ascending, numbered from 2.
    std::vector<int32_t> ends;
    ends.reserve(m_boundaryEdges.size() * 2);
    for (const auto& [a, b] : m_boundaryEdges) {
        ends.push_back(a);
        ends.push_back(b);
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    int32_t node = 2;
    for (int32_t vertex : ends) m_boundaryVerts.emplace_hint(m_boundaryVerts.end(), vertex, tMeshBoundaryVert{node++, vertex});
    FloorChanged();
}

tNavFloor tMesh::NavFloor() const
{
    tNavFloor floor;
    floor.vertices = m_vertices;
    floor.triangles.reserve(m_triangles.size());
    for (const tMeshTri& tri : m_triangles)
        if (tri.enabled) floor.triangles.push_back({tri.vertices[0], tri.vertices[1], tri.vertices[2]});
    return floor;
}

void tMesh::FloorChanged()
{
    m_generation = ++gFloorGenerations;
    m_queryCache.valid = false;
    m_pointGrid.valid = false;
    m_navMesh.reset();
}

const tNavMesh& tMesh::NavMesh() const
{
    if (m_navMesh) return *m_navMesh;
    m_navMesh = std::make_unique<tNavMesh>(NavFloor());
    PrepareFinders(*m_navMesh);
    const std::vector<int32_t>& leftOut = m_navMesh->LeftOut();
    if ((!leftOut.empty() || !m_navMesh->Problem().empty()) && !m_leftOutLogged) {
        m_leftOutLogged = true;
        const str name = !m_sourceName.IsEmpty() ? m_sourceName : (!m_ownerName.IsEmpty() ? m_ownerName : str("(unnamed)"));
        // The nav mesh numbers the enabled triangles only.
        std::vector<int32_t> number;
        for (size_t i = 0; i < m_triangles.size(); ++i)
            if (m_triangles[i].enabled) number.push_back(int32_t(i));
        for (const bool far : {false, true}) {
            std::string list;
            int count = 0;
            for (size_t i = 0; i < leftOut.size(); ++i) {
                if (m_navMesh->FarOut(i) != far) continue;
                if (++count > 16) continue;
                if (!list.empty()) list += ", ";
                list += std::to_string(size_t(leftOut[i]) < number.size() ? number[size_t(leftOut[i])] : leftOut[i]);
            }
            if (count == 0) continue;
            if (count > 16) list += ", ...";
            DebugOut(StrFormat("Walk mesh %s: %d triangle(s) with a corner %s left out of the floor: %s; the rest of the "
                               "floor routes",
                               LogSafeName(name.c_str()).c_str(), count,
                               far ? "so far from the rest of the floor that the extent it sets would weld the rest away"
                                   : "that is not finite or out of range",
                               list.c_str()));
        }
        if (!m_navMesh->Problem().empty())
            DebugOut(StrFormat("Walk mesh %s: %s", LogSafeName(name.c_str()).c_str(), m_navMesh->Problem().c_str()));
    }
    return *m_navMesh;
}

}  // namespace TR50
