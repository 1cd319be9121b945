// The glyph rasteriser: outline interpretation, strokes, scan conversion
// (text in one style through bit rows of quarter columns, everything else
// through difference-coded coverage rows), run emission, the glyph cache and
// the two outputs (line-list batches and locked targets).
#include "core/window/glyphraster.h"

#include <algorithm>
#include <bit>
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

// Integer "source over", keeping the target's alpha: each channel becomes
// (source × a + target × (255 - a)) / 255, rounded down; red and blue are
// blended side by side in one word.
inline void BlendRun(uint32_t* row, int width, int x0, int x1, uint32_t color) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width - 1);
    uint32_t a = color >> 24, inv = 255 - a;
    if (a == 255) {
        for (int x = x0; x <= x1; ++x) row[x] = (row[x] & 0xFF000000u) | (color & 0x00FFFFFFu);
        return;
    }
    const uint32_t rb = (color & 0x00FF00FFu) * a, g = (color >> 8 & 0xFF) * a;
    for (int x = x0; x <= x1; ++x) {
        uint32_t d = row[x];
        uint32_t outRb = Div255Pair(rb + (d & 0x00FF00FFu) * inv);
        uint32_t outG = Div255(g + (d >> 8 & 0xFF) * inv);
        row[x] = (d & 0xFF000000u) | outRb | outG << 8;
    }
}

inline void BlendSegment(const TGlyphPixels& t, int x0, int x1, int y, uint32_t color) {
    if (y < 0 || y >= t.height) return;
    BlendRun(t.pixels + size_t(y) * size_t(t.pitch), t.width, x0, x1, color);
}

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

// lock-by-hand: keeps the glyph target's lock across later draws, ended by EndTarget (or the
// rasteriser's end)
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

uint32_t TCvMiniVecDraw::HashOf(const Key& k) {
    static_assert(sizeof(void*) != 8 || sizeof(Key) == 48, "the hash fits in the key's padding");
    uint64_t h = Mix(uint64_t(reinterpret_cast<uintptr_t>(k.stream)), uint64_t(k.phaseX) << 8 | uint64_t(k.phaseY));
    h = Mix(h, FloatBits(k.scaleX) << 32 | FloatBits(k.scaleY));
    h = Mix(h, FloatBits(k.stroke0) << 32 | FloatBits(k.stroke1));
    h = Mix(h, FloatBits(k.cosine) << 32 | FloatBits(k.sine));
    h = Mix(h, k.italic ? 1 : 0);
    return uint32_t(h ^ h >> 32);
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
    Key key{stream, m_glyphPhaseX, m_glyphPhaseY, m_scaleX, m_scaleY, m_stroke[0], m_stroke[1],
            m_italic, m_cos, m_sin};
    key.hash = HashOf(key);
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

bool TCvMiniVecDraw::Interpret(const uint8_t* stream) {
    m_layerCount = 3;
    // The transform and the edge store's state are held in locals while the
    // stream is read: the edges' stores could otherwise alias the members
    // and force them to be read again for every point.
    const bool italic = m_italic;
    const float scaleX = m_scaleX, scaleY = m_scaleY, cosine = m_cos, sine = m_sin;
    const float phaseX = float(m_glyphPhaseX), phaseY = float(m_glyphPhaseY);
    const float stroke[2] = {m_stroke[0], m_stroke[1]};
    const bool strokes = stroke[0] > 0.0f || stroke[1] > 0.0f;
    EdgeSink sink{m_edges.data(), 0, int(m_edges.size()), INT_MAX, INT_MIN, 1.0e7f, -1.0e7f, 0, 0xFF};
    m_edgesFull = false;
    auto transform = [&](float fx, float fy, float* x, float* y) {
        if (italic) fx -= fy / 3.0f;
        float sx = fx * scaleX, sy = fy * scaleY;
        if (sine != 0.0f) {
            float rx = sx * cosine - sy * sine;
            float ry = sx * sine + sy * cosine;
            sx = rx;
            sy = ry;
        }
        *x = sx + phaseX;
        *y = sy + phaseY;
    };
    auto add = [&](float x0, float y0, float x1, float y1, int layer, int style) {
        if (!PushEdge(sink, x0, y0, x1, y1, layer, style)) EdgeStoreFull();
    };
    auto finish = [&](bool complete) {
        m_edgeCount = sink.count;
        m_minSub = sink.minSub;
        m_maxSub = sink.maxSub;
        m_minX = sink.minX;
        m_maxX = sink.maxX;
        m_styleOr = sink.styleOr;
        m_styleAnd = sink.styleAnd;
        return complete;
    };

    int layer = 2, colours = 0, offset = 0, fill0 = 0, fill1 = 0;
    float cx = 0, cy = 0;   // current point, font units
    float ax = 0, ay = 0;   // the same transformed
    transform(cx, cy, &ax, &ay);
    const uint8_t* p = stream;
    auto style = [&](uint8_t n) { return n == 0 ? 0 : std::min(int(n) + offset, 253); };
    for (;;) {
        if (m_edgesFull) return finish(false);
        // The points a line or curve goes through, in font units.
        float toX[3], toY[3];
        int to = 0;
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
            transform(cx, cy, &ax, &ay);
            p += 4;
            break;
        case 0x05:
            toX[0] = ReadS16(p) / 128.0f;
            toY[0] = ReadS16(p + 2) / 128.0f;
            to = 1;
            p += 4;
            break;
        case 0x06: {
            float qx = ReadS16(p) / 128.0f, qy = ReadS16(p + 2) / 128.0f;
            float ex = ReadS16(p + 4) / 128.0f, ey = ReadS16(p + 6) / 128.0f;
            p += 8;
            float sx = cx, sy = cy;
            for (int i = 1; i <= 3; ++i) {
                float t = float(i) / 3.0f, u = 1.0f - t;
                toX[to] = u * u * sx + 2 * u * t * qx + t * t * ex;
                toY[to++] = u * u * sy + 2 * u * t * qy + t * t * ey;
            }
            break;
        }
        case 0x07:
            ++colours;
            if (colours <= 253) SetColorSlot(colours, TColor(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f), 1.0f);
            p += 3;
            break;
        default:
            return finish(!m_edgesFull);   // 0x08 and every unknown byte end the glyph
        }
        // Straight segments from the current point (strokes first).
        for (int k = 0; k < to; ++k) {
            float bx, by;
            transform(toX[k], toY[k], &bx, &by);
            if (strokes) {
                for (int i = 0; i < 2; ++i) {
                    if (!(stroke[i] > 0.0f)) continue;
                    float px[14], py[14];
                    int n = StrokePolygon(ax, ay, bx, by, stroke[i], px, py);
                    for (int j = 0; j < n; ++j) add(px[j], py[j], px[(j + 1) % n], py[(j + 1) % n], i, 0);
                }
            }
            add(ax, ay, bx, by, layer, fill0 != 0 ? fill0 : fill1);
            cx = toX[k];
            cy = toY[k];
            ax = bx;
            ay = by;
        }
    }
}

int TCvMiniVecDraw::StrokePolygon(float x0, float y0, float x1, float y1, float w, float* px, float* py) {
    int perHalf = w > 4.0f ? 7 : (w > 2.0f ? 5 : 3);
    float radius = w * 4.0f;   // quarter pixels
    float dir = (x0 == x1 && y0 == y1) ? 0.0f : std::atan2(y1 - y0, x1 - x0);
    float step = float(M_PI) / float(perHalf - 1);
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
    return n;
}

void TCvMiniVecDraw::EdgeStoreFull() {
    if (m_edges.size() < size_t(kMaxEdges)) {
        m_edgesFull = true;
    } else if (!m_edgeLimitLogged) {
        m_edgeLimitLogged = true;
        DebugOut("Glyph rasteriser: a glyph has more than 262144 edges; the rest are dropped");
    }
}

inline bool TCvMiniVecDraw::PushEdge(EdgeSink& sink, float x0, float y0, float x1, float y1, int layer, int style) {
    if (layer < 2) style = y1 > y0 ? 0 : 1;
    // Top to bottom. Whether an edge goes up or down, and whether it crosses
    // a sub-scanline at all, follow no pattern a branch predictor could
    // learn: both are taken by selects, and an edge that crosses none is
    // written into the next free place but not counted.
    const bool up = y0 > y1;
    float ax = up ? x1 : x0, ay = up ? y1 : y0, bx = up ? x0 : x1, by = up ? y0 : y1;
    // Sub-scanline s samples at s + 0.5. NaN and infinite coordinates are
    // dropped, huge ones held far outside the rows.
    if (!(by - ay < 1e9f) || ax != ax || bx != bx) return true;
    ay = std::clamp(ay, -1.0e7f, 1.0e7f);
    by = std::clamp(by, -1.0e7f, 1.0e7f);
    int first = CeilToInt(ay - 0.5f), last = CeilToInt(by - 0.5f) - 1;
    first = std::max(first, -kSubRange);
    last = std::min(last, kSubRange - 1);
    const bool keep = last >= first;
    ax = std::clamp(ax, -1.0e7f, 1.0e7f);
    bx = std::clamp(bx, -1.0e7f, 1.0e7f);
    if (sink.count >= sink.capacity) return !keep;
    Edge& e = sink.edges[sink.count];
    e.x0 = ax; e.y0 = ay; e.x1 = bx; e.y1 = by;
    e.slope = (bx - ax) / (by - ay);
    e.firstSub = first;
    e.lastSub = last;
    e.style = uint8_t(style);
    e.layer = uint8_t(layer);
    sink.count += keep ? 1 : 0;
    sink.minSub = std::min(sink.minSub, keep ? first : INT_MAX);
    sink.maxSub = std::max(sink.maxSub, keep ? last : INT_MIN);
    sink.minX = std::min(sink.minX, keep ? std::min(ax, bx) : 1.0e7f);
    sink.maxX = std::max(sink.maxX, keep ? std::max(ax, bx) : -1.0e7f);
    sink.styleOr |= keep ? style : 0;
    sink.styleAnd &= keep ? style : 0xFF;
    return true;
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
    // Plain text (one fill layer, no strokes) in one style.
    if (m_layerCount == 3 && m_stroke[0] <= 0.0f && m_stroke[1] <= 0.0f && m_styleOr == m_styleAnd &&
        m_styleOr != 0 && RasteriseOneStyle(originX, originY, record))
        return;
    // Edges are linked into buckets by their first sub-scanline, the last
    // added first.
    for (int i = 0; i < m_edgeCount; ++i) {
        Edge& e = m_edges[size_t(i)];
        e.nextInBucket = m_buckets[size_t(e.firstSub + kSubRange)];
        m_buckets[size_t(e.firstSub + kSubRange)] = i;
    }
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
    std::fill(m_buckets.begin() + (m_minSub + kSubRange), m_buckets.begin() + (m_maxSub + kSubRange + 1), -1);
}

namespace {

// Per nibble of v, the number of its bits set (0 to 4).
inline uint64_t NibbleCounts(uint64_t v) {
    v -= v >> 1 & 0x5555555555555555ull;
    return (v & 0x3333333333333333ull) + (v >> 2 & 0x3333333333333333ull);
}

// The eight nibbles of v (below 2^32) spread to the eight bytes of the
// result, the lowest first.
inline uint64_t NibblesToBytes(uint64_t v) {
    v = (v | v << 16) & 0x0000FFFF0000FFFFull;
    v = (v | v << 8) & 0x00FF00FF00FF00FFull;
    return (v | v << 4) & 0x0F0F0F0F0F0F0F0Full;
}

// Each bit of v becomes the parity of itself and the bits below it.
inline uint64_t PrefixParity(uint64_t v) {
    v ^= v << 1;
    v ^= v << 2;
    v ^= v << 4;
    v ^= v << 8;
    v ^= v << 16;
    return v ^ v << 32;
}

}  // namespace

// With one style everywhere the crossings of a sub-scanline alternate
// between in and out, whatever their order: a quarter column is covered
// when an odd number of crossings lie at or left of it. Each edge toggles
// its crossings into one bit row per sub-scanline (no active list, no
// sorting), a prefix parity turns the toggles into covered columns, and a
// pixel's coverage is the count of covered bits in its four by four block.
// The crossings are the ones the general walk computes (the same float
// steps and rounding), so the runs are the same. A row with an odd number of
// crossings (an open contour: the general walk drops its last span), a
// crossing outside the bit rows or a glyph too large for them is left to
// the general walk: false, with nothing emitted.
bool TCvMiniVecDraw::RasteriseOneStyle(int originX, int originY, std::vector<Run>* record) {
    // Bit rows from a pixel row's first sub-scanline; columns from a
    // pixel's first quarter column, a few columns of margin round the
    // edges' ends (the stepped crossings may stray from them by rounding).
    constexpr int kMargin = 2;
    const int firstSub = m_minSub & ~3;
    const int subCount = ((m_maxSub - firstSub) | 3) + 1;
    const int lo = std::clamp(RoundToInt(m_minX) - kMargin + kSubRange, 0, 2 * kSubRange) & ~3;
    const int hi = std::clamp(RoundToInt(m_maxX) + kMargin + kSubRange, 0, 2 * kSubRange);
    const int words = (hi - lo) / 64 + 1;
    const size_t bitWords = size_t(subCount) * size_t(words);
    if (bitWords > kMaxBitWords) return false;
    if (m_bits.size() < bitWords) m_bits.resize(bitWords);
    uint64_t* bits = m_bits.data();
    std::memset(bits, 0, bitWords * sizeof(uint64_t));
    const unsigned columns = unsigned(words) * 64u;
    // Per row whether the edges crossing it differ in parity from the row
    // above (an edge starts or ends there).
    if (m_rowParity.size() < size_t(subCount) + 1) m_rowParity.resize(size_t(subCount) + 1);
    uint8_t* parity = m_rowParity.data();
    std::memset(parity, 0, size_t(subCount) + 1);

    // Away from both cuts a crossing the cuts would move lies outside the
    // bit rows anyway: the clamps are left out there.
    const bool inside = lo > 0 && lo + int(columns) <= 2 * kSubRange;
    const Edge* edges = m_edges.data();
    for (int i = 0; i < m_edgeCount; ++i) {
        const Edge& e = edges[i];
        // Locals: the stores into the bit rows could otherwise alias them.
        const float slope = e.slope;
        float x = e.x0 + e.slope * (float(e.firstSub) + 0.5f - e.y0);
        uint64_t* row = bits + size_t(e.firstSub - firstSub) * size_t(words);
        parity[e.firstSub - firstSub] ^= 1;
        parity[e.lastSub + 1 - firstSub] ^= 1;
        if (inside) {
            for (int n = e.lastSub - e.firstSub;; --n, row += words) {
                if (!(std::fabs(x) <= 1.0e7f)) return false;
                unsigned c = unsigned(RoundToInt(x) + kSubRange - lo);
                if (c >= columns) return false;
                row[c >> 6] ^= uint64_t(1) << (c & 63);
                if (n == 0) break;
                x += slope;
            }
            continue;
        }
        for (int n = e.lastSub - e.firstSub;; --n, row += words) {
            int q = RoundToInt(std::clamp(x, -1.0e7f, 1.0e7f));
            unsigned c = unsigned(std::clamp(q + kSubRange, 0, 2 * kSubRange) - lo);
            if (c >= columns) return false;
            row[c >> 6] ^= uint64_t(1) << (c & 63);
            if (n == 0) break;
            x += slope;
        }
    }
    // Every row must close: an even number of crossings.
    uint8_t odd = 0;
    for (int r = 0; r < subCount; ++r) {
        odd ^= parity[r];
        if (odd) return false;
    }

    const int buffer = BufferOf(m_styleOr);
    const int pixelBase = lo / 4 - kCells / 2;
    // Held in locals: the runs' byte stores could alias the members.
    const uint32_t* ramp = m_ramps[buffer];
    const bool toTarget = m_target != nullptr;
    const bool locked = m_isLocked;
    const TGlyphPixels target = m_locked;
    for (int r = 0; r < subCount; r += 4) {
        const uint64_t* r0 = bits + size_t(r) * size_t(words);
        const uint64_t* r1 = r0 + words;
        const uint64_t* r2 = r1 + words;
        const uint64_t* r3 = r2 + words;
        const int row = (firstSub + r) >> 2;
        // The target's pixel row, null when it takes nothing.
        uint32_t* pixelRow = nullptr;
        if (toTarget && locked && originY + row >= 0 && originY + row < target.height)
            pixelRow = target.pixels + size_t(originY + row) * size_t(target.pitch);
        // Coverage eight pixels a word (one byte each, the first lowest); a
        // run ends where a byte differs from the one before it. A last
        // word of zeros closes the row's last run.
        int runStart = 0, runCover = 0;
        uint64_t previous = 0;
        // The toggles' prefix parity gives the covered columns, carried
        // from word to word (all ones while a row is inside).
        uint64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
        for (int w = 0; w <= words; ++w) {
            uint64_t halves[2] = {0, 0};
            if (w < words) {
                if ((r0[w] | r1[w] | r2[w] | r3[w] | c0 | c1 | c2 | c3 | previous) == 0) continue;
                const uint64_t v0 = PrefixParity(r0[w]) ^ c0, v1 = PrefixParity(r1[w]) ^ c1;
                const uint64_t v2 = PrefixParity(r2[w]) ^ c2, v3 = PrefixParity(r3[w]) ^ c3;
                c0 = uint64_t(0) - (v0 >> 63);
                c1 = uint64_t(0) - (v1 >> 63);
                c2 = uint64_t(0) - (v2 >> 63);
                c3 = uint64_t(0) - (v3 >> 63);
                // Nibble counts of two rows add up to at most 8; spread to
                // bytes, all four rows add up to at most 16.
                uint64_t a = NibbleCounts(v0) + NibbleCounts(v1);
                uint64_t b = NibbleCounts(v2) + NibbleCounts(v3);
                halves[0] = NibblesToBytes(a & 0xFFFFFFFFu) + NibblesToBytes(b & 0xFFFFFFFFu);
                halves[1] = NibblesToBytes(a >> 32) + NibblesToBytes(b >> 32);
            }
            for (int h = 0; h < 2; ++h) {
                const uint64_t here = halves[h];
                uint64_t changes = here ^ (here << 8 | previous >> 56);
                previous = here;
                while (changes != 0) {
                    const int k = std::countr_zero(changes) >> 3;
                    changes &= ~(uint64_t(0xFF) << (8 * k));
                    const int p = 16 * w + 8 * h + k;
                    if (runCover > 0) {
                        const int x0 = pixelBase + runStart, x1 = pixelBase + p - 1;
                        if (record) Record(*record, x0, x1, row, runCover, buffer);
                        // What Output does, with the target in locals.
                        if (!toTarget) {
                            Output(originX + x0, originX + x1, originY + row, runCover, buffer);
                        } else if (const uint32_t colour = ramp[runCover - 1]; pixelRow && (colour >> 24) != 0) {
                            BlendRun(pixelRow, target.width, originX + x0, originX + x1, colour);
                        }
                    }
                    runStart = p;
                    runCover = int(here >> (8 * k) & 0xFF);
                }
            }
        }
    }
    return true;
}

inline void TCvMiniVecDraw::WriteSegment(const Segment& s) { BlendSegment(m_locked, s.x0, s.x1, s.y, s.color); }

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
                    if (record) Record(*record, x0, x1, row, coverage, b);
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
    // The candidates' pixels lie in the top four rows.
    constexpr int kRowsRead = 4;
    std::vector<uint32_t> pixels;
    if (!m_screen->EndCalibration(pixels, kRowsRead) ||
        pixels.size() < size_t(kCalibrationWidth) * size_t(kRowsRead)) {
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
