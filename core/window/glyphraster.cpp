// The glyph rasteriser: outline interpretation, strokes, scan conversion
// into difference-coded coverage rows, run emission, the glyph cache and the
// two outputs (line-list batches and locked targets).
#include "core/window/glyphraster.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"

namespace TR50 {

namespace {

// Sub-scanlines (and quarter-pixel columns) kept on each side of a glyph's
// origin: ±1600 pixels.
constexpr int kSubRange = 6400;

int FloorDiv4(int v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }

// Fast conversions for values already held within ±1e7 (far inside the int
// range): round half away from zero like lround, and ceiling.
inline int RoundToInt(float v) { return int(v + (v >= 0.0f ? 0.5f : -0.5f)); }
inline int CeilToInt(float v) {
    int i = int(v);
    return i + (v > float(i) ? 1 : 0);
}

// v / 255 for v up to 255 × 255, without the divide.
inline uint32_t Div255(uint32_t v) { return (v + 1 + (v >> 8)) >> 8; }

// The same on the two 16-bit halves of v at once (each up to 255 × 255).
inline uint32_t Div255Pair(uint32_t v) { return (v + 0x00010001u + (v >> 8 & 0x00FF00FFu)) >> 8 & 0x00FF00FFu; }

// Float bits for hashing; -0 and +0 compare equal and hash alike.
inline uint64_t FloatBits(float v) {
    v += 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

inline uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

int16_t ReadS16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

uint32_t PackColor(float r, float g, float b, int alpha) {
    auto byte = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return uint32_t(std::clamp(alpha, 0, 255)) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

TCvMiniVecDraw* s_instance = nullptr;
TGlyphScreen* s_defaultScreen = nullptr;

// Alpha of the calibration colours, in 1/256, for one to four quarters of a
// pixel covered.
constexpr int kPartialAlpha[4] = {17, 40, 73, 128};

// Calibration candidates: 128 triples of offsets (start x, end x, y).
void CalibrationCandidate(int t, float* startX, float* endX, float* y) {
    *startX = float((t / 8) % 4) * 0.25f - 1.0f;
    *endX = float(t % 8) * 0.25f - 1.0f;
    *y = float(t / 32) * 0.25f;
}

// A pixel read back counts as lit when it shares colour bits with the white
// test colour (the target's alpha plays no part).
bool IsLit(uint32_t argb) { return (argb & 0x00FFFFFFu) != 0; }
int Brightness(uint32_t argb) { return int(argb >> 16 & 0xFF) + int(argb >> 8 & 0xFF) + int(argb & 0xFF); }

}  // namespace

// --- Memory target ---

TGlyphBufferTarget::TGlyphBufferTarget(int width, int height, uint32_t fill)
    : m_width(std::max(width, 0)), m_height(std::max(height, 0)),
      m_pixels(size_t(m_width) * size_t(m_height), fill) {}

bool TGlyphBufferTarget::Lock(TGlyphPixels* out) {
    out->pixels = m_pixels.data();
    out->width = m_width;
    out->height = m_height;
    out->pitch = m_width;
    m_locked = true;
    ++m_lockCount;
    return true;
}

// --- Life ---

TCvMiniVecDraw::TCvMiniVecDraw() {
    for (uint32_t& s : m_slots) s = 0;
    for (auto& partial : m_partial)
        for (uint32_t& c : partial) c = 0;
    for (auto& ramp : m_ramps)
        for (uint32_t& c : ramp) c = 0;
    for (auto& cover : m_cover) cover.assign(kCells + 2, 0);
    m_edges.resize(512);
    m_buckets.assign(2 * kSubRange, -1);
    m_batch.reserve(m_batchCapacity);
    SetColorSlot(kSlotText, TColor(1, 1, 1, 1), 1.0f);
}

TCvMiniVecDraw::~TCvMiniVecDraw() {
    if (m_isLocked && m_target) m_target->Unlock();
}

TCvMiniVecDraw& TCvMiniVecDraw::Get() {
    if (!s_instance) {
        s_instance = new TCvMiniVecDraw();
        s_instance->m_screen = s_defaultScreen;
        if (s_defaultScreen) s_instance->Calibrate();
    }
    return *s_instance;
}

TCvMiniVecDraw* TCvMiniVecDraw::GetExisting() { return s_instance; }

void TCvMiniVecDraw::SetDefaultScreen(TGlyphScreen* screen) {
    s_defaultScreen = screen;
    if (s_instance) {
        // Whatever was batched for the old screen is dropped with it.
        if (!s_instance->m_target) s_instance->m_batch.clear();
        s_instance->m_screen = screen;
    }
}

void TCvMiniVecDraw::Destroy() {
    delete s_instance;
    s_instance = nullptr;
}

// --- State ---

int TCvMiniVecDraw::BufferOf(int slot) {
    if (slot == kSlotStroke0) return 0;
    if (slot == kSlotStroke1) return 1;
    if (slot == kSlotText) return 3;
    return 2;
}

void TCvMiniVecDraw::SetColorSlot(int slot, const TColor& color, float alpha) {
    if (slot < 0 || slot > 255) return;
    float effective = std::clamp(color.a * alpha, 0.0f, 1.0f);
    int a = int(effective * 255.0f + 0.5f);
    m_slots[slot] = PackColor(color.r, color.g, color.b, a);
    for (int k = 0; k < 4; ++k)
        m_partial[slot][k] = (m_slots[slot] & 0x00FFFFFFu) | uint32_t(a * kPartialAlpha[k] / 256) << 24;
    uint32_t* ramp = m_ramps[BufferOf(slot)];
    for (int k = 0; k < 32; ++k) {
        int ka = k < 16 ? a * 16 * (k + 1) / 256 : a * 255 / 256;
        ramp[k] = (m_slots[slot] & 0x00FFFFFFu) | uint32_t(ka) << 24;
    }
}

void TCvMiniVecDraw::SetCalibration(float startX, float endX, float y) {
    m_calStartX = startX;
    m_calEndX = endX;
    m_calY = y;
}

void TCvMiniVecDraw::Begin(float x, float y, std::shared_ptr<TGlyphTarget> target) {
    if (!target && m_screen) m_screen->ClearDefaultTexture();
    // Far-off positions are held where they still convert to ints (nothing
    // there is visible anyway).
    x = std::clamp(x == x ? x : 0.0f, -1.0e8f, 1.0e8f);
    y = std::clamp(y == y ? y : 0.0f, -1.0e8f, 1.0e8f);
    float fx = std::floor(x), fy = std::floor(y);
    m_originX = int(fx);
    m_originY = int(fy);
    m_phaseX = std::clamp(int(std::floor((x - fx) * 4.0f)), 0, 3);
    m_phaseY = std::clamp(int(std::floor((y - fy) * 4.0f)), 0, 3);
    if (target != m_target) {
        EndTarget();
        m_target = std::move(target);
        if (m_target) m_isLocked = m_target->Lock(&m_locked);
    }
}

void TCvMiniVecDraw::EndTarget() {
    Flush();
    if (!m_target) return;
    if (m_isLocked) {
        m_target->Unlock();
        m_isLocked = false;
        if (m_screen) m_screen->Invalidate();
    }
    m_target.reset();
}

void TCvMiniVecDraw::End() { EndTarget(); }

// --- Glyph cache ---

size_t TCvMiniVecDraw::KeyHash::operator()(const Key& k) const {
    uint64_t h = Mix(uint64_t(reinterpret_cast<uintptr_t>(k.stream)), uint64_t(k.phaseX) << 8 | uint64_t(k.phaseY));
    h = Mix(h, FloatBits(k.scaleX) << 32 | FloatBits(k.scaleY));
    h = Mix(h, FloatBits(k.stroke0) << 32 | FloatBits(k.stroke1));
    h = Mix(h, FloatBits(k.cosine) << 32 | FloatBits(k.sine));
    return size_t(Mix(h, k.italic ? 1 : 0));
}

// What an entry costs: its list node, its index node and its runs.
size_t TCvMiniVecDraw::EntryBytes(size_t runs) {
    constexpr size_t kListNode = sizeof(Entry) + 2 * sizeof(void*);
    constexpr size_t kIndexNode = sizeof(Key) + sizeof(Lru::iterator) + 2 * sizeof(void*);
    return kListNode + kIndexNode + runs * sizeof(Run);
}

size_t TCvMiniVecDraw::GetCacheBytes() const {
    return m_entryBytes + m_index.bucket_count() * sizeof(void*);
}

void TCvMiniVecDraw::ClearCache() {
    m_index.clear();
    m_lru.clear();
    m_cachedRuns = 0;
    m_entryBytes = 0;
}

void TCvMiniVecDraw::SetCacheByteLimit(size_t bytes) {
    m_cacheLimit = bytes;
    while (!m_lru.empty() && GetCacheBytes() > m_cacheLimit) EvictOldest();
}

void TCvMiniVecDraw::EvictOldest() {
    const Entry& e = m_lru.back();
    m_cachedRuns -= e.runs.size();
    m_entryBytes -= EntryBytes(e.runs.size());
    m_index.erase(e.key);
    m_lru.pop_back();
}

void TCvMiniVecDraw::Remember(const Key& key) {
    const size_t bytes = EntryBytes(m_recorded.size());
    // A glyph larger than the whole bound is drawn but not kept.
    if (bytes > m_cacheLimit) return;
    while (!m_lru.empty() && GetCacheBytes() + bytes > m_cacheLimit) EvictOldest();
    m_lru.push_front(Entry{key, std::vector<Run>(m_recorded.begin(), m_recorded.end())});
    m_index.emplace(key, m_lru.begin());
    m_cachedRuns += m_recorded.size();
    m_entryBytes += bytes;
    // The index may have grown its table: older glyphs make room for it.
    while (m_lru.size() > 1 && GetCacheBytes() > m_cacheLimit) EvictOldest();
}

// --- Drawing ---

void TCvMiniVecDraw::DrawText(const uint8_t* stream, int x, int y) { DrawGlyph(stream, x, y, true); }

void TCvMiniVecDraw::DrawShape(const uint8_t* stream, int x, int y) { DrawGlyph(stream, x, y, false); }

void TCvMiniVecDraw::DrawGlyph(const uint8_t* stream, int x, int y, bool cached) {
    if (!stream) return;
    x = std::clamp(x, -(1 << 28), 1 << 28);
    y = std::clamp(y, -(1 << 28), 1 << 28);
    int tx = x + m_phaseX, ty = y + m_phaseY;
    int px = FloorDiv4(tx), py = FloorDiv4(ty);
    m_glyphPhaseX = tx - 4 * px;
    m_glyphPhaseY = ty - 4 * py;
    int originX = m_originX + px, originY = m_originY + py;

    std::vector<Run>* record = nullptr;
    const Key key{stream, m_glyphPhaseX, m_glyphPhaseY, m_scaleX, m_scaleY, m_stroke[0], m_stroke[1],
                  m_italic, m_cos, m_sin};
    if (cached) {
        auto found = m_index.find(key);
        if (found != m_index.end()) {
            m_lru.splice(m_lru.begin(), m_lru, found->second);
            for (const Run& r : found->second->runs)
                Output(originX + r.x0, originX + r.x1, originY + r.y, r.coverage, r.buffer);
            return;
        }
        m_recorded.clear();
        record = &m_recorded;
    }
    ++m_rasterCount;
    // A full edge store grows and the glyph is interpreted again from the
    // start, so the result does not depend on the store's size.
    while (!Interpret(stream)) m_edges.resize(std::min<size_t>(m_edges.size() * 2, kMaxEdges));
    Rasterise(originX, originY, record);
    if (record) Remember(key);
}

void TCvMiniVecDraw::Transform(float fx, float fy, float* x, float* y) const {
    if (m_italic) fx -= fy / 3.0f;
    float sx = fx * m_scaleX, sy = fy * m_scaleY;
    if (m_sin != 0.0f) {
        float rx = sx * m_cos - sy * m_sin;
        float ry = sx * m_sin + sy * m_cos;
        sx = rx;
        sy = ry;
    }
    *x = sx + float(m_glyphPhaseX);
    *y = sy + float(m_glyphPhaseY);
}

bool TCvMiniVecDraw::Interpret(const uint8_t* stream) {
    // Undo the previous glyph's bucket links.
    if (m_minSub <= m_maxSub)
        std::fill(m_buckets.begin() + (m_minSub + kSubRange), m_buckets.begin() + (m_maxSub + kSubRange + 1), -1);
    m_edgeCount = 0;
    m_edgesFull = false;
    m_minSub = INT_MAX;
    m_maxSub = INT_MIN;
    m_layerCount = 3;

    int layer = 2, colours = 0, offset = 0, fill0 = 0, fill1 = 0;
    float cx = 0, cy = 0;   // current point, font units
    float ax = 0, ay = 0;   // the same transformed
    Transform(cx, cy, &ax, &ay);
    const uint8_t* p = stream;
    auto style = [&](uint8_t n) { return n == 0 ? 0 : std::min(int(n) + offset, 253); };
    auto segment = [&](float x1, float y1) {
        float bx, by;
        Transform(x1, y1, &bx, &by);
        for (int i = 0; i < 2; ++i)
            if (m_stroke[i] > 0.0f) AddStroke(ax, ay, bx, by, i);
        AddEdge(ax, ay, bx, by, layer, fill0 != 0 ? fill0 : fill1);
        cx = x1;
        cy = y1;
        ax = bx;
        ay = by;
    };
    for (;;) {
        if (m_edgesFull) return false;
        uint8_t op = *p++;
        switch (op) {
        case 0x01:
            if (layer < 255) ++layer;
            m_layerCount = std::max(m_layerCount, layer + 1);
            offset = colours;
            fill0 = fill1 = 0;
            break;
        case 0x02: fill0 = style(*p++); break;
        case 0x03: fill1 = style(*p++); break;
        case 0x04:
            cx = ReadS16(p) / 128.0f;
            cy = ReadS16(p + 2) / 128.0f;
            Transform(cx, cy, &ax, &ay);
            p += 4;
            break;
        case 0x05:
            segment(ReadS16(p) / 128.0f, ReadS16(p + 2) / 128.0f);
            p += 4;
            break;
        case 0x06: {
            float qx = ReadS16(p) / 128.0f, qy = ReadS16(p + 2) / 128.0f;
            float ex = ReadS16(p + 4) / 128.0f, ey = ReadS16(p + 6) / 128.0f;
            p += 8;
            float sx = cx, sy = cy;
            for (int i = 1; i <= 3; ++i) {
                float t = float(i) / 3.0f, u = 1.0f - t;
                segment(u * u * sx + 2 * u * t * qx + t * t * ex, u * u * sy + 2 * u * t * qy + t * t * ey);
            }
            break;
        }
        case 0x07:
            ++colours;
            if (colours <= 253) SetColorSlot(colours, TColor(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f), 1.0f);
            p += 3;
            break;
        default:
            return !m_edgesFull;   // 0x08 and every unknown byte end the glyph
        }
    }
}

void TCvMiniVecDraw::AddStroke(float x0, float y0, float x1, float y1, int layer) {
    float w = m_stroke[layer];
    int perHalf = w > 4.0f ? 7 : (w > 2.0f ? 5 : 3);
    float radius = w * 4.0f;   // quarter pixels
    float dir = (x0 == x1 && y0 == y1) ? 0.0f : std::atan2(y1 - y0, x1 - x0);
    float step = float(M_PI) / float(perHalf - 1);
    float px[14], py[14];
    int n = 0;
    // Half circle round the end (from the left normal through the direction
    // to the right normal), then round the start the same way: every
    // polygon turns the same way, so the winding count unites them.
    for (int i = 0; i < perHalf; ++i) {
        float a = dir + float(M_PI) / 2 - step * float(i);
        px[n] = x1 + radius * std::cos(a);
        py[n++] = y1 + radius * std::sin(a);
    }
    for (int i = 0; i < perHalf; ++i) {
        float a = dir - float(M_PI) / 2 - step * float(i);
        px[n] = x0 + radius * std::cos(a);
        py[n++] = y0 + radius * std::sin(a);
    }
    for (int i = 0; i < n; ++i) {
        int j = (i + 1) % n;
        AddEdge(px[i], py[i], px[j], py[j], layer, 0);
    }
}

void TCvMiniVecDraw::AddEdge(float x0, float y0, float x1, float y1, int layer, int style) {
    if (layer < 2) style = y1 > y0 ? 0 : 1;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    // Sub-scanline s samples at s + 0.5. NaN and infinite coordinates are
    // dropped, huge ones held far outside the rows.
    if (!(y1 - y0 < 1e9f) || x0 != x0 || x1 != x1) return;
    y0 = std::clamp(y0, -1.0e7f, 1.0e7f);
    y1 = std::clamp(y1, -1.0e7f, 1.0e7f);
    int first = CeilToInt(y0 - 0.5f), last = CeilToInt(y1 - 0.5f) - 1;
    first = std::max(first, -kSubRange);
    last = std::min(last, kSubRange - 1);
    // Most edges of small glyphs cross no sub-scanline: they leave here.
    if (last < first) return;
    x0 = std::clamp(x0, -1.0e7f, 1.0e7f);
    x1 = std::clamp(x1, -1.0e7f, 1.0e7f);
    if (m_edgeCount >= int(m_edges.size())) {
        if (m_edges.size() < size_t(kMaxEdges)) {
            m_edgesFull = true;
        } else if (!m_edgeLimitLogged) {
            m_edgeLimitLogged = true;
            DebugOut("Glyph rasteriser: a glyph has more than 262144 edges; the rest are dropped");
        }
        return;
    }
    Edge& e = m_edges[size_t(m_edgeCount)];
    e.x0 = x0; e.y0 = y0; e.x1 = x1; e.y1 = y1;
    e.slope = (x1 - x0) / (y1 - y0);
    e.firstSub = first;
    e.lastSub = last;
    e.style = uint8_t(style);
    e.layer = uint8_t(layer);
    e.nextInBucket = m_buckets[size_t(first + kSubRange)];
    m_buckets[size_t(first + kSubRange)] = m_edgeCount++;
    m_minSub = std::min(m_minSub, first);
    m_maxSub = std::max(m_maxSub, last);
}

inline void TCvMiniVecDraw::AddSpan(CoverRows& rows, int buffer, int x0, int x1) {
    int a = x0 + kSubRange, b = x1 + 1 + kSubRange;
    if (a >= 2 * kSubRange || b <= 0 || b <= a) return;
    a = std::max(a, 0);
    b = std::min(b, 2 * kSubRange);
    int32_t* cover = rows.cells[buffer];
    int ca = a >> 2, fa = a & 3, cb = b >> 2, fb = b & 3;
    cover[ca] += 4 - fa;
    cover[ca + 1] += fa;
    cover[cb] -= 4 - fb;
    cover[cb + 1] -= fb;
    // Clean buffers hold an empty range (min past max), so no test is needed.
    rows.minCell[buffer] = std::min(rows.minCell[buffer], ca);
    rows.maxCell[buffer] = std::max(rows.maxCell[buffer], cb + 1);
}

void TCvMiniVecDraw::Rasterise(int originX, int originY, std::vector<Run>* record) {
    if (m_minSub > m_maxSub) return;
    // The active list lives in a buffer sized for every edge of the glyph,
    // so the per-sub-scanline steps need no capacity checks.
    if (m_active.size() < size_t(m_edgeCount)) m_active.resize(size_t(m_edgeCount));
    ActiveEdge* active = m_active.data();
    size_t count = 0;
    int32_t winding[2] = {0, 0};
    std::vector<uint8_t>& state = m_layerState;
    state.assign(size_t(m_layerCount), 0);
    // Plain text (one fill layer, no strokes) takes a shorter crossing walk.
    const bool plain = m_layerCount == 3 && m_stroke[0] <= 0.0f && m_stroke[1] <= 0.0f;
    // The rows' state lives here, not in members, so that the compiler keeps
    // it in registers across the coverage writes.
    CoverRows rows;
    for (int b = 0; b < 4; ++b) {
        rows.cells[b] = m_cover[b].data();
        rows.minCell[b] = INT_MAX;
        rows.maxCell[b] = INT_MIN;
    }
    for (int s = m_minSub; s <= m_maxSub; ++s) {
        // Edges that ended leave; the others step down one sub-scanline.
        // Stepped in place up to the first that leaves, then compacted.
        size_t kept = 0;
        while (kept < count && active[kept].lastSub >= s) {
            active[kept].x += active[kept].slope;
            ++kept;
        }
        for (size_t i = kept; i < count; ++i) {
            ActiveEdge a = active[i];
            if (a.lastSub < s) continue;
            a.x += a.slope;
            active[kept++] = a;
        }
        count = kept;
        for (int32_t i = m_buckets[size_t(s + kSubRange)]; i >= 0; i = m_edges[size_t(i)].nextInBucket) {
            const Edge& e = m_edges[size_t(i)];
            active[count++] = ActiveEdge{e.x0 + e.slope * (float(s) + 0.5f - e.y0), e.slope, e.lastSub, e.style, e.layer};
        }
        // Nearly sorted from the last sub-scanline: insertion sort.
        for (size_t i = 1; i < count; ++i) {
            if (active[i - 1].x <= active[i].x) continue;
            ActiveEdge v = active[i];
            size_t j = i;
            while (j > 0 && active[j - 1].x > v.x) {
                active[j] = active[j - 1];
                --j;
            }
            active[j] = v;
        }
        // Crossings left to right; the highest non-empty layer gives the
        // colour slot between them. Every sub-scanline starts empty, so an
        // odd count (an open contour) cannot leak into the next one.
        int colour = 0, spanStart = 0;
        if (plain) {
            for (size_t i = 0; i < count; ++i) {
                const ActiveEdge& e = active[i];
                int now = colour == e.style ? 0 : e.style;
                if (now == colour) continue;
                int x = RoundToInt(std::clamp(e.x, -1.0e7f, 1.0e7f));
                if (colour != 0) AddSpan(rows, BufferOf(colour), spanStart, x - 1);
                colour = now;
                spanStart = x;
            }
        } else {
            winding[0] = winding[1] = 0;
            for (int l = 2; l < m_layerCount; ++l) state[size_t(l)] = 0;
            for (size_t i = 0; i < count; ++i) {
                const ActiveEdge& e = active[i];
                int x = RoundToInt(std::clamp(e.x, -1.0e7f, 1.0e7f));
                if (e.layer < 2) winding[e.layer] += e.style != 0 ? 1 : -1;
                else state[e.layer] = state[e.layer] == e.style ? 0 : e.style;
                int now = 0;
                for (int l = m_layerCount - 1; l >= 0; --l) {
                    if (l >= 2 ? state[size_t(l)] != 0 : winding[size_t(l)] != 0) {
                        now = l >= 2 ? state[size_t(l)] : 255 - l;
                        break;
                    }
                }
                if (now != colour) {
                    if (colour != 0) AddSpan(rows, BufferOf(colour), spanStart, x - 1);
                    colour = now;
                    spanStart = x;
                }
            }
        }
        if ((s & 3) == 3 || s == m_maxSub) EmitRow(rows, s >> 2, originX, originY, record);
    }
}

// Integer "source over", keeping the target's alpha: each channel becomes
// (source × a + target × (255 - a)) / 255, rounded down; red and blue are
// blended side by side in one word.
inline void TCvMiniVecDraw::WriteSegment(const Segment& s) {
    const TGlyphPixels& t = m_locked;
    if (s.y < 0 || s.y >= t.height) return;
    int x0 = std::max(s.x0, 0), x1 = std::min(s.x1, t.width - 1);
    uint32_t a = s.color >> 24, inv = 255 - a;
    uint32_t* row = t.pixels + size_t(s.y) * size_t(t.pitch);
    if (a == 255) {
        for (int x = x0; x <= x1; ++x) row[x] = (row[x] & 0xFF000000u) | (s.color & 0x00FFFFFFu);
        return;
    }
    const uint32_t rb = (s.color & 0x00FF00FFu) * a, g = (s.color >> 8 & 0xFF) * a;
    for (int x = x0; x <= x1; ++x) {
        uint32_t d = row[x];
        uint32_t outRb = Div255Pair(rb + (d & 0x00FF00FFu) * inv);
        uint32_t outG = Div255(g + (d >> 8 & 0xFF) * inv);
        row[x] = (d & 0xFF000000u) | outRb | outG << 8;
    }
}

inline void TCvMiniVecDraw::Output(int x0, int x1, int y, int coverage, int buffer) {
    uint32_t colour = m_ramps[buffer][std::clamp(coverage, 1, 32) - 1];
    if ((colour >> 24) == 0) return;   // fully transparent: changes nothing
    // A target takes the segment at once (dropped while it cannot be
    // locked); the screen gets it in batches.
    if (m_target) {
        if (m_isLocked) WriteSegment(Segment{x0, x1, y, colour});
        return;
    }
    m_batch.push_back(Segment{x0, x1, y, colour});
    if (m_batch.size() >= m_batchCapacity) Flush();
}

void TCvMiniVecDraw::EmitRow(CoverRows& rows, int row, int originX, int originY, std::vector<Run>* record) {
    for (int b = 0; b < 4; ++b) {
        if (rows.minCell[b] > rows.maxCell[b]) continue;   // nothing added since the last row
        int32_t* cover = rows.cells[b];
        int sum = 0, runSum = 0, runStart = 0;
        int last = std::min(rows.maxCell[b], kCells + 1);
        int firstCell = rows.minCell[b];
        rows.minCell[b] = INT_MAX;
        rows.maxCell[b] = INT_MIN;
        for (int c = firstCell; c <= last; ++c) {
            sum += cover[c];
            cover[c] = 0;
            if (sum != runSum) {
                if (runSum > 0) {
                    int x0 = runStart - kCells / 2, x1 = c - 1 - kCells / 2;
                    int coverage = std::min(runSum, 32);
                    if (record) {
                        // Field by field into the vector: a run built whole
                        // on the stack and copied in was read back before
                        // its narrow stores had landed, a stall per run.
                        Run& r = record->emplace_back();
                        r.x0 = int16_t(x0);
                        r.x1 = int16_t(x1);
                        r.y = int16_t(row);
                        r.coverage = uint8_t(coverage);
                        r.buffer = uint8_t(b);
                    }
                    Output(originX + x0, originX + x1, originY + row, coverage, b);
                }
                runStart = c;
                runSum = sum;
            }
        }
    }
}

void TCvMiniVecDraw::Flush() {
    if (m_batch.empty()) return;
    if (m_target) {
        if (m_isLocked)
            for (const Segment& s : m_batch) WriteSegment(s);
    } else if (m_screen) {
        m_vertices.clear();
        for (const Segment& s : m_batch) {
            float y = float(s.y) + m_calY;
            m_vertices.push_back(TGlyphVertex{float(s.x0) + m_calStartX, y, 0.1f, 0.5f, s.color, 0, 0});
            m_vertices.push_back(TGlyphVertex{float(s.x1) + m_calEndX, y, 0.1f, 0.5f, s.color, 0, 0});
        }
        m_screen->DrawLineList(m_vertices.data(), int(m_vertices.size()));
    }
    m_batch.clear();
}

// --- Calibration ---

void TCvMiniVecDraw::CalibrationRun(int qx0, int qx1, int y, int slot) {
    auto segment = [&](int x0, int x1, uint32_t colour) {
        if ((colour >> 24) == 0) return;
        m_batch.push_back(Segment{x0, x1, y, colour});
        if (m_batch.size() >= m_batchCapacity) Flush();
    };
    if (qx1 < qx0) return;
    int p0 = FloorDiv4(qx0), p1 = FloorDiv4(qx1);
    if (p0 == p1) {
        segment(p0, p0, m_partial[slot][std::min(qx1 - qx0, 3)]);
        return;
    }
    segment(p0, p0, m_partial[slot][3 - (qx0 - 4 * p0)]);
    if (p1 - p0 > 1) segment(p0 + 1, p1 - 1, m_partial[slot][3]);
    segment(p1, p1, m_partial[slot][qx1 - 4 * p1]);
}

void TCvMiniVecDraw::Calibrate() {
    // Calibration draws on the screen path: a locked target is finished
    // first.
    EndTarget();
    while (CalibratePass()) {
    }
}

bool TCvMiniVecDraw::CalibratePass() {
    constexpr int kCandidates = 128;
    if (!m_screen || !m_screen->BeginCalibration(kCalibrationWidth, kCalibrationHeight)) return false;
    m_screen->ClearDefaultTexture();
    // Opaque black under the runs. Only the top four rows are read; the
    // whole target is filled, which a device does as one plain clear.
    m_screen->FillCalibrationRect(0, 0, kCalibrationWidth, kCalibrationHeight, 0xFF000000u);

    // Slot 0 is white for the pass, then transparent again with its buffer's
    // ramp as it was.
    uint32_t savedSlot = m_slots[kSlotClear], savedPartial[4], savedRamp[32];
    std::copy(std::begin(m_partial[kSlotClear]), std::end(m_partial[kSlotClear]), savedPartial);
    uint32_t* ramp = m_ramps[BufferOf(kSlotClear)];
    std::copy(ramp, ramp + 32, savedRamp);
    const float before[3] = {m_calStartX, m_calEndX, m_calY};

    SetColorSlot(kSlotClear, TColor(1, 1, 1, 1), 1.0f);
    for (int t = 0; t < kCandidates; ++t) {
        float sx, ex, y;
        CalibrationCandidate(t, &sx, &ex, &y);
        SetCalibration(sx, ex, y);
        int c = 1 + 4 * t;
        CalibrationRun(4 * c, 4 * c + 3, 1, kSlotClear);
        CalibrationRun(4 * (c + 1), 4 * (c + 1) + 3, 2, kSlotClear);
        // Offsets go into the vertices when the batch is sent.
        Flush();
    }
    m_slots[kSlotClear] = savedSlot;
    std::copy(savedPartial, savedPartial + 4, m_partial[kSlotClear]);
    std::copy(savedRamp, savedRamp + 32, ramp);
    SetCalibration(before[0], before[1], before[2]);

    const bool debug = TSettings::GetBool("debugtextcalibration");
    if (debug) DebugOut("TEXT CALIBRATION pass 1");
    std::vector<uint32_t> pixels;
    if (!m_screen->EndCalibration(pixels) ||
        pixels.size() < size_t(kCalibrationWidth) * size_t(kCalibrationHeight)) {
        DebugOut("TEXT CALIBRATION: the calibration target could not be read; line offsets unchanged");
        return false;
    }
    auto at = [&](int x, int y) { return pixels[size_t(y) * size_t(kCalibrationWidth) + size_t(x)]; };

    int dark = 0;
    int sums[kCandidates];   // brightness of a success's two pixels, -1 for a failure
    for (int t = 0; t < kCandidates; ++t) {
        float sx, ex, y;
        CalibrationCandidate(t, &sx, &ex, &y);
        int c = 1 + 4 * t;
        // The two pixels that should be lit come first, then their six
        // neighbours that should not.
        const uint32_t p[8] = {at(c - 1, 1), at(c, 1),     at(c + 1, 1),     at(c, 0),
                               at(c, 2),     at(c + 1, 2), at(c + 2, 2), at(c + 1, 3)};
        if (debug)
            DebugOut(StrFormat("TEXT CALIBRATION PIXELS x1: %f x2: %f y: %f: %08x %08x %08x %08x %08x %08x %08x %08x",
                               double(sx), double(ex), double(y), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]));
        int lit = 0;
        for (uint32_t v : p) lit += IsLit(v) ? 1 : 0;
        if (lit == 0) ++dark;
        sums[t] = -1;
        if (lit != 2 || !IsLit(p[1]) || !IsLit(p[5])) continue;
        if (debug) DebugOut(StrFormat("TEXT CALIBRATION SUCCESS: %f %f %f", double(sx), double(ex), double(y)));
        sums[t] = Brightness(p[1]) + Brightness(p[5]);
    }
    // The brightest success wins. Among equally bright ones the one whose
    // neighbouring candidates (a quarter pixel off in one offset) also
    // succeed is taken: a success at the edge of the working range can
    // depend on rounding at the pixel's position and fail elsewhere.
    auto neighbours = [&](int t) {
        int sxi = (t / 8) % 4, exi = t % 8, yi = t / 32, n = 0;
        auto ok = [&](int s, int e, int y) {
            return s >= 0 && s < 4 && e >= 0 && e < 8 && y >= 0 && y < 4 && sums[y * 32 + s * 8 + e] >= 0;
        };
        n += ok(sxi - 1, exi, yi) + ok(sxi + 1, exi, yi) + ok(sxi, exi - 1, yi) + ok(sxi, exi + 1, yi);
        n += ok(sxi, exi, yi - 1) + ok(sxi, exi, yi + 1);
        return n;
    };
    int best = -1, bestSum = -1, bestNeighbours = -1;
    for (int t = 0; t < kCandidates; ++t) {
        if (sums[t] < 0 || sums[t] < bestSum) continue;
        int n = neighbours(t);
        if (sums[t] == bestSum && n <= bestNeighbours) continue;
        best = t;
        bestSum = sums[t];
        bestNeighbours = n;
    }
    if (best >= 0) {
        float sx, ex, y;
        CalibrationCandidate(best, &sx, &ex, &y);
        SetCalibration(sx, ex, y);
        return false;
    }
    SetCalibration(kUncalibratedStartX, kUncalibratedEndX, kUncalibratedY);
    // Some drivers drop large line batches: with most candidates dark the
    // pass runs once more with short batches.
    constexpr size_t kSmallBatch = 64 / 2;
    if (dark > 75 && m_batchCapacity != kSmallBatch) {
        m_batchCapacity = kSmallBatch;
        return true;
    }
    return false;
}

}  // namespace TR50
