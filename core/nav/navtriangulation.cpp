// Reducing the floor's triangulation to its boundary. See navtriangulation.h.
//
// A vertex is removed by walking its triangles round it (through the
// edges across), which gives the polygon round it; that polygon is
// star-shaped from the vertex, and is cut into triangles by ear clipping
// (an ear: a corner turning left whose triangle holds no other corner of
// the polygon, on its sides included). The new triangles take the old
// ones' places. Then Lawson's flips: an inner edge whose two triangles
// form a convex quadrilateral, with the far corner of one inside the
// other's circumcircle, is replaced by the other diagonal, and the four
// outer edges are looked at again.
#include "core/nav/navtriangulation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/nav/navgeometry.h"

namespace TR50 {

namespace {

// Positive when d lies inside the circle through a, b, c (counter-clockwise).
double InCircle(const tNavPoint& a, const tNavPoint& b, const tNavPoint& c, const tNavPoint& d)
{
    const double adx = a.x - d.x, ady = a.y - d.y, bdx = b.x - d.x, bdy = b.y - d.y, cdx = c.x - d.x, cdy = c.y - d.y;
    const double ad = adx * adx + ady * ady, bd = bdx * bdx + bdy * bdy, cd = cdx * cdx + cdy * cdy;
    return adx * (bdy * cd - bd * cdy) - ady * (bdx * cd - bd * cdx) + ad * (bdx * cdy - bdy * cdx);
}

// The corner after corner k (0 to 2) of a triangle; 3 (the spare slot of
// an edge number) gives 0, so that no edge number reads past the table.
constexpr int kNextCorner[4] = {1, 2, 0, 0};

class tReducer {
public:
    tReducer(const std::vector<tNavPoint>& points, tFloorTriangulation& mesh)
        : m_points(points),
          m_mesh(mesh),
          m_at(mesh.scratch.at),
          m_vertexStamp(mesh.scratch.vertexStamp),
          m_stack(mesh.scratch.stack)
    {
        m_stack.clear();
    }

    // The number of vertices removed.
    size_t RemoveVertices(const std::vector<uint8_t>& keep);
    // The number of edges flipped.
    size_t Flip();
    void Compact();

private:
    const tNavPoint& P(int32_t v) const { return m_points[size_t(v)]; }
    bool Alive(int32_t t) const { return m_mesh.tris[size_t(t)][0] >= 0; }
    // Edge e (triangle * 4 + k) now faces 'other' (or -1); other faces e.
    void Join(int32_t e, int32_t other)
    {
        m_mesh.across[size_t(e)] = other;
        if (other >= 0) m_mesh.across[size_t(other)] = e;
    }
    bool RemoveVertex(int32_t v, int32_t t, int k);
    template <int N>
    bool Replace(int32_t v);
    bool FlipEdge(int32_t e);

    const std::vector<tNavPoint>& m_points;
    tFloorTriangulation& m_mesh;
    // Scratch of one removal (at most kMaxFanTriangles of each): the
    // triangles round the vertex, the polygon round it (m_size corners)
    // and its points, and the edge across each polygon side (while the
    // ring is cut, across the side from each corner left to the next).
    int32_t m_fan[kMaxFanTriangles], m_ring[kMaxFanTriangles], m_outer[kMaxFanTriangles];
    tNavPoint m_ringPoints[kMaxFanTriangles];
    size_t m_size = 0;
    // The mesh's scratch tables.
    std::vector<int32_t>& m_at;
    std::vector<uint32_t>& m_vertexStamp;
    uint32_t m_stamp = 0;
    std::vector<int32_t>& m_stack;
};

size_t tReducer::RemoveVertices(const std::vector<uint8_t>& keep)
{
    // m_at holds a triangle and corner of each vertex (the caller's, kept
    // up to date as triangles are replaced).
    m_vertexStamp.assign(m_points.size(), 0);
    size_t removed = 0;
    for (size_t v = 0; v < m_at.size(); ++v)
        if (!keep[v] && m_at[v] >= 0) removed += RemoveVertex(int32_t(v), m_at[v] >> 2, m_at[v] & 3);
    return removed;
}

// Removes v (corner k of triangle t) when its triangles close round it;
// false (nothing changed) otherwise.
bool tReducer::RemoveVertex(int32_t v, int32_t t, int k)
{
    const std::array<int32_t, 4>* const tris = m_mesh.tris.data();
    const int32_t* const across = m_mesh.across.data();
    const tNavPoint* const points = m_points.data();
    size_t n = 0;
    int winding = 0;
    // The last ring corner on or below v's line (none before the first).
    bool below = false;
    const double oy = points[size_t(v)].y;
    // No corner twice: each is stamped with this removal's number as the
    // walk meets it (a removal refused leaves the mesh as it was, whichever
    // test refuses it). No triangle comes twice: every triangle has
    // distinct corners, so v is one corner of each, and an edge's neighbour
    // across names it back, so each step of the walk has one step before
    // it; a walk that met a triangle again would have met t again first,
    // where it stops.
    const uint32_t stamp = ++m_stamp;
    uint32_t* const vertexStamp = m_vertexStamp.data();
    // Round v counter-clockwise: triangle (v, a, b) gives a, and the
    // triangle across its edge (b, v) comes next, with v at the corner
    // that edge starts from (joined triangles run their shared edge in
    // opposite directions: the pairing and the turning of the floor's
    // triangles make them so, and every triangle made since is joined so).
    for (int32_t u = t, c = k;;) {
        if (n >= size_t(kMaxFanTriangles)) return false;
        const int32_t* tri = tris[size_t(u)].data();
        if (!(tri[3] > 0)) return false;
        const int c1 = kNextCorner[c], c2 = kNextCorner[c1];
        const int32_t* edges = across + size_t(u) * 4;
        const int32_t a = tri[c1];
        if (vertexStamp[size_t(a)] == stamp) return false;
        vertexStamp[size_t(a)] = stamp;
        m_fan[n] = u;
        m_ring[n] = a;
        m_outer[n] = edges[c1];
        // The ring's turns round v: with v left of every ring side (each
        // triangle turns left), a side crossing v's line upwards crosses
        // the ray from v along +x, and one crossing downwards the other
        // half of the line. Each triangle's far corner is the next one's
        // ring corner (joined triangles share their edge's ends), so the
        // side ending at this corner is counted here, and the last side
        // once the ring closes.
        const tNavPoint& pa = points[size_t(a)];
        m_ringPoints[n++] = pa;
        winding += int(below) & int(pa.y > oy);
        below = pa.y <= oy;
        const int32_t next = edges[c2];
        if (next < 0) return false;
        u = next >> 2;
        c = next & 3;
        if (u == t) break;
    }
    winding += int(below) & int(m_ringPoints[0].y > oy);
    m_size = n;
    if (n < 3 || winding != 1) return false;
    // Most rings have 4 to 6 corners: their loops are laid out for their
    // size.
    switch (n) {
    case 4: return Replace<4>(v);
    case 5: return Replace<5>(v);
    case 6: return Replace<6>(v);
    default: return Replace<0>(v);
    }
}

// The ring (m_size corners, N of them when N is not 0) cut into triangles,
// which take the fan's places; false (nothing changed) when it cannot be.
template <int N>
bool tReducer::Replace(int32_t v)
{
    const size_t n = N ? size_t(N) : m_size;
    constexpr int kRoom = N ? N : kMaxFanTriangles;
    // Ear clipping over the ring (corner numbers into m_ring, points in
    // m_ringPoints): each time the first corner left, in ring order, that
    // is an ear. A corner w lies in the triangle when it is on the inner side
    // of all three sides; the side a new diagonal makes (c to a) is tried
    // first, since in a convex ring it is the one every other corner
    // fails.
    // The corners left form a list in ring order (next, prev), from the
    // first one left; border[j] is the edge across the side from corner j
    // to the next one left. Ear i has corners ears[i]; its sides a to b and
    // b to c face border[a] and border[b] as they were when it was cut, and
    // its side c to a (but the last ear's) faces the ear that later takes
    // the side a to c.
    const tNavPoint* ring = m_ringPoints;
    int next[kRoom], prev[kRoom];
    int32_t* const border = m_outer;
    int ears[kRoom][3];
    int32_t earAcross[kRoom][2];
    for (size_t i = 0; i < n; ++i) {
        next[i] = i + 1 == n ? 0 : int(i + 1);
        prev[i] = i == 0 ? int(n - 1) : int(i - 1);
    }
    int first = 0;
    for (size_t size = n; size > 3; --size) {
        // The ears cut so far (the loop's laid out for a fixed size).
        const size_t count = n - size;
        size_t i = 0;
        for (int b = first; i < size; ++i, b = next[b]) {
            const int a = prev[b], c = next[b];
            const tNavPoint &pa = ring[a], &pb = ring[b], &pc = ring[c];
            if (Orientation(pa, pb, pc) <= 0) continue;
            bool empty = true;
            for (int w = next[c]; w != a; w = next[w]) {
                const tNavPoint& pw = ring[w];
                if (Orientation(pc, pa, pw) >= 0 && Orientation(pa, pb, pw) >= 0 && Orientation(pb, pc, pw) >= 0) {
                    empty = false;
                    break;
                }
            }
            if (!empty) continue;
            ears[count][0] = a;
            ears[count][1] = b;
            ears[count][2] = c;
            earAcross[count][0] = border[a];
            earAcross[count][1] = border[b];
            border[a] = m_fan[count] * 4 + 2;
            next[a] = c;
            prev[c] = a;
            if (b == first) first = c;
            break;
        }
        if (i == size) return false;
    }
    const int second = next[first], third = next[second];
    if (Orientation(ring[first], ring[second], ring[third]) <= 0) return false;
    const size_t last = n - 3;
    ears[last][0] = first;
    ears[last][1] = second;
    ears[last][2] = third;

    // The ears take the first n - 2 triangles' places; the last two die
    // (what lies across their edges is not read again: every use of a
    // triangle's edges first asks whether it is alive).
    std::array<int32_t, 4>* const tris = m_mesh.tris.data();
    int32_t* const across = m_mesh.across.data();
    int32_t* const at = m_at.data();
    for (size_t i = 0; i <= last; ++i)
        tris[size_t(m_fan[i])] = {m_ring[size_t(ears[i][0])], m_ring[size_t(ears[i][1])], m_ring[size_t(ears[i][2])], 1};
    for (size_t i = last + 1; i < n; ++i) tris[size_t(m_fan[i])] = {-1, -1, -1, 0};
    // Each corner's place is in the last ear that has it: the one that
    // clipped it, or the last ear.
    at[size_t(v)] = -1;
    for (size_t i = 0; i < last; ++i) at[size_t(m_ring[size_t(ears[i][1])])] = m_fan[i] * 4 + 1;
    for (int e = 0; e < 3; ++e) at[size_t(m_ring[size_t(ears[last][size_t(e)])])] = m_fan[last] * 4 + e;
    // Each side is joined once its second ear is made (a ring side at
    // once, to what lay across the ring there).
    auto join = [across](int32_t e, int32_t other) {
        across[size_t(e)] = other;
        if (other >= 0) across[size_t(other)] = e;
    };
    for (size_t i = 0; i < last; ++i) {
        join(m_fan[i] * 4, earAcross[i][0]);
        join(m_fan[i] * 4 + 1, earAcross[i][1]);
    }
    join(m_fan[last] * 4, border[first]);
    join(m_fan[last] * 4 + 1, border[second]);
    join(m_fan[last] * 4 + 2, border[third]);
    return true;
}

// Flips edge e when its quadrilateral is convex and not Delaunay; true
// when it did.
bool tReducer::FlipEdge(int32_t e)
{
    static constexpr int kNext[3] = {1, 2, 0}, kPrev[3] = {2, 0, 1};
    std::array<int32_t, 4>* const tris = m_mesh.tris.data();
    int32_t* const across = m_mesh.across.data();
    const int32_t t = e >> 2, k = e & 3;
    if (!Alive(t)) return false;
    const int32_t twin = across[size_t(e)];
    if (twin < 0) return false;
    const int32_t u = twin >> 2, f = twin & 3;
    const int k1 = kNext[k], k2 = kPrev[k], f1 = kNext[f], f2 = kPrev[f];
    const std::array<int32_t, 4>&tt = tris[size_t(t)], &uu = tris[size_t(u)];
    const int32_t p = tt[size_t(k)], q = tt[size_t(k1)], r = tt[size_t(k2)], s = uu[size_t(f2)];
    // The edge across runs from q to p (joined triangles run their shared
    // edge in opposite directions); both triangles must turn left.
    if (!(tt[3] > 0) || !(uu[3] > 0)) return false;
    if (!(InCircle(P(p), P(q), P(r), P(s)) > 0.0)) return false;
    if (Orientation(P(r), P(p), P(s)) <= 0 || Orientation(P(s), P(q), P(r)) <= 0) return false;
    const int32_t qr = across[size_t(t * 4 + k1)], rp = across[size_t(t * 4 + k2)];
    const int32_t ps = across[size_t(u * 4 + f1)], sq = across[size_t(u * 4 + f2)];
    tris[size_t(t)] = {r, p, s, 1};
    tris[size_t(u)] = {s, q, r, 1};
    Join(t * 4 + 0, rp);
    Join(t * 4 + 1, ps);
    Join(t * 4 + 2, u * 4 + 2);
    Join(u * 4 + 0, sq);
    Join(u * 4 + 1, qr);
    for (int32_t edge : {t * 4 + 0, t * 4 + 1, u * 4 + 0, u * 4 + 1}) m_stack.push_back(edge);
    return true;
}

size_t tReducer::Flip()
{
    // The triangles alive (flips neither make nor end any), in order, for
    // the compaction too.
    std::vector<int32_t>& alive = m_mesh.scratch.alive;
    alive.clear();
    m_stack.clear();
    for (size_t t = 0; t < m_mesh.tris.size(); ++t) {
        if (!Alive(int32_t(t))) continue;
        alive.push_back(int32_t(t));
        // Each inner edge once, from the first of its two triangles (a
        // boundary edge is never flipped).
        for (int k = 0; k < 3; ++k) {
            const int32_t other = m_mesh.across[t * 4 + size_t(k)];
            if (other >= 0 && size_t(other >> 2) > t) m_stack.push_back(int32_t(t * 4 + size_t(k)));
        }
    }
    // Exact arithmetic ends the flips; rounding might not, hence the bound.
    const size_t bound = 16 * m_mesh.tris.size() + 64;
    size_t budget = bound;
    while (!m_stack.empty() && budget > 0) {
        const int32_t e = m_stack.back();
        m_stack.pop_back();
        if (FlipEdge(e)) --budget;
    }
    return bound - budget;
}

void tReducer::Compact()
{
    // The triangles alive (Flip listed them) and their new numbers (only
    // theirs are read: no edge of a live triangle faces a dead one).
    const std::vector<int32_t>& alive = m_mesh.scratch.alive;
    const size_t count = alive.size();
    std::vector<int32_t>& number = m_mesh.scratch.number;
    number.resize(m_mesh.tris.size());
    for (size_t i = 0; i < count; ++i) number[size_t(alive[i])] = int32_t(i);
    std::vector<int32_t>& across = m_mesh.scratch.across;
    across.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const size_t t = size_t(alive[i]);
        m_mesh.tris[i] = m_mesh.tris[t];
        for (int k = 0; k < 3; ++k) {
            const int32_t other = m_mesh.across[t * 4 + size_t(k)];
            across[i * 4 + size_t(k)] = other >= 0 ? number[size_t(other >> 2)] * 4 + (other & 3) : -1;
        }
        across[i * 4 + 3] = -1;
    }
    m_mesh.tris.resize(count);
    m_mesh.across.swap(across);
}

}  // namespace

bool ReduceToBoundary(const std::vector<tNavPoint>& points, const std::vector<uint8_t>& keep, tFloorTriangulation& mesh)
{
    tReducer reducer(points, mesh);
    // A removal leaves two triangles fewer. Without one, the triangles
    // stay in their places, and only flips (which might, with rounding,
    // end where they began) can change them: they are compared with a copy.
    const bool removed = reducer.RemoveVertices(keep) > 0;
    std::vector<std::array<int32_t, 4>>& before = mesh.scratch.tris;
    if (!removed) before.assign(mesh.tris.begin(), mesh.tris.end());
    const bool flipped = reducer.Flip() > 0;
    reducer.Compact();
    return removed || (flipped && before != mesh.tris);
}

}  // namespace TR50
