// TCvMiniVecDraw: the glyph rasteriser. It scan-converts outline streams of
// vector fonts (vecfont.h) with 4 × 4 sub-sampling into coverage rows and
// emits each pixel row as horizontal runs of equal coverage: as coloured line
// segments through the screen interface, or written straight into the pixels
// of a locked target. Rasterised glyphs are cached as run lists keyed on the
// stream's address and the drawing geometry (scale, rotation, strokes,
// italic, sub-pixel phase) in a hash, bounded in bytes with the least
// recently used glyphs dropped first, and replayed.
//
// The device side is reached through two small interfaces: TGlyphScreen (the
// renderer's untextured 2D line list and the calibration target) and
// TGlyphTarget (a texture locked as 32-bit pixels). The renderer installs
// its screen while it lives (core/render/windowrendererbinding.h);
// TGlyphBufferTarget is a target in plain memory.
//
// Streams handed to DrawText must end inside their buffer (fonts check this
// when they are built): the rasteriser stops at 0x08 or any unknown byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/base/color.h"

namespace TR50 {

// The renderer's 28-byte 2D vertex (transformed position, colour, texture
// coordinate).
struct TGlyphVertex {
    float x, y, z, rhw;
    uint32_t color;   // ARGB
    float u, v;
};
static_assert(sizeof(TGlyphVertex) == 28, "the 2D vertex is 28 bytes");

// Where the runs go when no target is locked.
class TGlyphScreen {
public:
    virtual ~TGlyphScreen() = default;
    // Removes the texture of the renderer's default 2D effect, so that the
    // segments are drawn untextured.
    virtual void ClearDefaultTexture() = 0;
    // One draw of a line list (two vertices per segment).
    virtual void DrawLineList(const TGlyphVertex* vertices, int vertexCount) = 0;
    // Asks the window manager to redraw (a target texture changed).
    virtual void Invalidate() = 0;

    // Calibration: makes a render target of this size and opens it for
    // untextured 2D drawing; false when that cannot be done now.
    virtual bool BeginCalibration(int /*width*/, int /*height*/) { return false; }
    // Fills a rectangle of the open calibration target (ARGB colour).
    virtual void FillCalibrationRect(int /*left*/, int /*top*/, int /*right*/, int /*bottom*/, uint32_t /*argb*/) {}
    // Closes the calibration drawing, reads the target's top rows back
    // (rows top first, pitch = width, ARGB) and frees it; false when it
    // cannot be read.
    virtual bool EndCalibration(std::vector<uint32_t>& /*pixels*/, int /*rows*/) { return false; }
};

// A locked target: 32-bit pixels (bytes blue, green, red, alpha), pitch in
// pixels.
struct TGlyphPixels {
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
};

// A texture the rasteriser can draw into.
class TGlyphTarget {
public:
    virtual ~TGlyphTarget() = default;
    virtual bool Lock(TGlyphPixels* out) = 0;
    virtual void Unlock() = 0;
};

// A target in memory (tests, tools and the benchmark).
class TGlyphBufferTarget : public TGlyphTarget {
public:
    TGlyphBufferTarget(int width, int height, uint32_t fill = 0);
    bool Lock(TGlyphPixels* out) override;
    void Unlock() override { m_locked = false; }
    uint32_t At(int x, int y) const { return m_pixels[size_t(y) * size_t(m_width) + size_t(x)]; }
    std::vector<uint32_t>& Pixels() { return m_pixels; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool IsLocked() const { return m_locked; }
    int LockCount() const { return m_lockCount; }

private:
    int m_width, m_height;
    std::vector<uint32_t> m_pixels;
    bool m_locked = false;
    int m_lockCount = 0;
};

class TCvMiniVecDraw {
public:
    // Colour slots with a fixed role.
    enum : int { kSlotClear = 0, kSlotText = 1, kSlotStroke1 = 254, kSlotStroke0 = 255 };
    static constexpr int kBatchVertices = 256;
    // Bytes the glyph cache may hold (entries, their runs and the index).
    static constexpr size_t kMaxCacheBytes = size_t(32) << 20;
    // Edges one glyph may make; beyond it edges are dropped.
    static constexpr int kMaxEdges = 1 << 18;

    TCvMiniVecDraw();
    ~TCvMiniVecDraw();
    TCvMiniVecDraw(const TCvMiniVecDraw&) = delete;
    TCvMiniVecDraw& operator=(const TCvMiniVecDraw&) = delete;

    // The single instance, created on first use (and calibrated when a
    // screen is installed); Destroy deletes it. GetExisting does not create.
    static TCvMiniVecDraw& Get();
    static TCvMiniVecDraw* GetExisting();
    static void Destroy();

    // The screen side (renderer); null draws nothing on screen.
    void SetScreen(TGlyphScreen* screen) { m_screen = screen; }
    // The screen the instance is made with (the renderer installs it while
    // it lives); also given to the instance when it exists.
    static void SetDefaultScreen(TGlyphScreen* screen);

    // Sets the origin (whole pixels) and sub-pixel phase (quarters) of the
    // following glyphs. With no target the default 2D texture is cleared;
    // a different target ends the current one and is locked.
    void Begin(float x, float y, std::shared_ptr<TGlyphTarget> target);
    // Effective alpha = colour alpha × alpha; sets the slot's colour and the
    // coverage ramp of the slot's buffer.
    void SetColorSlot(int slot, const TColor& color, float alpha);
    // Quarter pixels per font unit.
    void SetScale(float horizontal, float vertical) { m_scaleX = horizontal; m_scaleY = vertical; }
    // Stroke widths in pixels (0: no stroke).
    void SetStrokeWidths(float first, float second) { m_stroke[0] = first; m_stroke[1] = second; }
    void SetItalic(bool on) { m_italic = on; }
    void SetRotation(float cosine, float sine) { m_cos = cosine; m_sin = sine; }
    // Draws one glyph at (x, y) quarter pixels from the origin, through the
    // cache.
    void DrawText(const uint8_t* stream, int x, int y);
    // The same without the cache, for short-lived streams (caret, underline).
    void DrawShape(const uint8_t* stream, int x, int y);
    // Sends the batched segments (into the target or as one line-list draw).
    void Flush();
    // Flushes; unlocks and drops a target and asks for a redraw.
    void End();

    // Offsets added to every segment on screen (start x, end x, y).
    void SetCalibration(float startX, float endX, float y);
    float GetCalibrationStartX() const { return m_calStartX; }
    float GetCalibrationEndX() const { return m_calEndX; }
    float GetCalibrationY() const { return m_calY; }
    // Finds the offsets at which the device draws one-pixel segments onto
    // exactly one pixel, drawing candidate pairs into a render target and
    // reading them back. Offsets stay as they were when no target can be
    // made; with no candidate succeeding they become (-0.75, -0.75, 0.25),
    // and when most candidates lit nothing the batch is cut to 64 vertices
    // and the pass runs again. Logs its details with "debugtextcalibration".
    void Calibrate();
    // The offsets used before calibration has run, when it cannot run, and
    // when no candidate succeeds: a run's ends half a pixel outside its
    // first and last pixel centres, on the row's centre. They light exactly
    // the run's pixels on a device that samples at pixel centres, as the
    // engine's drawing device does (it calibrates to offsets in the same
    // working range).
    static constexpr float kUncalibratedStartX = -0.5f;
    static constexpr float kUncalibratedEndX = 0.5f;
    static constexpr float kUncalibratedY = 0.0f;
    static constexpr int kCalibrationWidth = 800;
    static constexpr int kCalibrationHeight = 512;
    // Vertices per line-list draw (256, 64 after a failed calibration).
    int GetBatchVertices() const { return int(m_batchCapacity * 2); }

    // Glyphs rasterised so far (cache misses and uncached shapes); runs,
    // glyphs and bytes held by the cache; current edge capacity. For tests
    // and statistics.
    int GetRasterCount() const { return m_rasterCount; }
    size_t GetCachedRunCount() const { return m_cachedRuns; }
    size_t GetCachedGlyphCount() const { return m_lru.size(); }
    size_t GetCacheBytes() const;
    int GetEdgeCapacity() const { return int(m_edges.size()); }
    void ClearCache();
    // The cache's bound in bytes (kMaxCacheBytes unless changed); glyphs
    // beyond it are dropped, least recently drawn first.
    void SetCacheByteLimit(size_t bytes);

private:
    struct Edge {
        float x0, y0, x1, y1;   // quarter pixels, top to bottom
        int32_t nextInBucket;
        float slope;            // x step per sub-scanline
        int32_t firstSub, lastSub;
        uint8_t style, layer;
    };
    // A recorded run, relative to the glyph's pixel origin.
    struct Run {
        int16_t x0, x1, y;
        uint8_t coverage, buffer;
    };
    // Appends a run field by field: a run built whole on the stack and
    // copied in was read back before its narrow stores had landed, a stall
    // per run.
    static void Record(std::vector<Run>& record, int x0, int x1, int y, int coverage, int buffer) {
        Run& r = record.emplace_back();
        r.x0 = int16_t(x0);
        r.x1 = int16_t(x1);
        r.y = int16_t(y);
        r.coverage = uint8_t(coverage);
        r.buffer = uint8_t(buffer);
    }
    struct Key {
        const uint8_t* stream;
        int phaseX, phaseY;
        float scaleX, scaleY, stroke0, stroke1;
        bool italic;
        float cosine, sine;
        // Taken once when the key is made (HashOf); it sits in the
        // struct's tail padding, so an entry's counted bytes stay the same.
        uint32_t hash = 0;
        bool operator==(const Key& o) const {
            return stream == o.stream && phaseX == o.phaseX && phaseY == o.phaseY && scaleX == o.scaleX &&
                   scaleY == o.scaleY && stroke0 == o.stroke0 && stroke1 == o.stroke1 && italic == o.italic &&
                   cosine == o.cosine && sine == o.sine;
        }
    };
    static uint32_t HashOf(const Key& k);
    struct KeyHash {
        size_t operator()(const Key& k) const { return k.hash; }
    };
    struct Entry {
        Key key;
        std::vector<Run> runs;   // sized to the glyph's runs
    };
    using Lru = std::list<Entry>;
    struct Segment { int32_t x0, x1, y; uint32_t color; };

    void DrawGlyph(const uint8_t* stream, int x, int y, bool cached);
    // Keeps the runs just recorded for the key, dropping the least recently
    // drawn glyphs to stay within the byte bound.
    void Remember(const Key& key);
    void EvictOldest();
    static size_t EntryBytes(size_t runs);
    // Interprets and scan-converts; false when the edge store was full.
    bool Interpret(const uint8_t* stream);
    void Rasterise(int originX, int originY, std::vector<Run>* record);
    bool RasteriseOneStyle(int originX, int originY, std::vector<Run>* record);
    // The edge store while a glyph is interpreted: where the next edge
    // goes, the sub-scanline and x extent, and the styles or-ed and and-ed.
    struct EdgeSink {
        Edge* edges;
        int count, capacity;
        int minSub, maxSub;
        float minX, maxX;
        int styleOr, styleAnd;
    };
    // Adds an edge (top to bottom; strokes' layers 0 and 1 take their style
    // from the direction); false when the store is full.
    static bool PushEdge(EdgeSink& sink, float x0, float y0, float x1, float y1, int layer, int style);
    // A full store grows (the glyph is read again) or, at its bound, drops
    // the rest with one log line.
    void EdgeStoreFull();
    // The polygon round a stroked segment of width w: its points (at most
    // 14) into px, py; their count.
    static int StrokePolygon(float x0, float y0, float x1, float y1, float w, float* px, float* py);
    // The coverage rows being filled: per buffer its cells and the range of
    // cells touched since its last row was emitted (empty: min past max).
    struct CoverRows {
        int32_t* cells[4];
        int minCell[4], maxCell[4];
    };
    static void AddSpan(CoverRows& rows, int buffer, int x0, int x1);
    void EmitRow(CoverRows& rows, int row, int originX, int originY, std::vector<Run>* record);
    void Output(int x0, int x1, int y, int coverage, int buffer);
    // Blends one segment into the locked target.
    void WriteSegment(const Segment& s);
    // A calibration run from quarter pixel qx0 to qx1 (inclusive) on row y
    // in the slot's partial colours.
    void CalibrationRun(int qx0, int qx1, int y, int slot);
    // One calibration pass; true to run again with the smaller batch.
    bool CalibratePass();
    void EndTarget();
    static int BufferOf(int slot);

    TGlyphScreen* m_screen = nullptr;
    // Segments for the screen (a locked target is written at once), and the
    // line-list vertices they become, kept between flushes.
    std::vector<Segment> m_batch;
    std::vector<TGlyphVertex> m_vertices;
    size_t m_batchCapacity = kBatchVertices / 2;

    uint32_t m_slots[256];
    // Per slot the colour at alpha × 17, 40, 73 and 128 ÷ 256: one to four
    // quarters of a pixel covered (calibration runs).
    uint32_t m_partial[256][4];
    uint32_t m_ramps[4][32];

    // Coverage buffers: one cell per pixel, ±1600 pixels around the glyph
    // origin, plus the cells that differences spill into.
    static constexpr int kCells = 3200;
    std::vector<int32_t> m_cover[4];

    std::vector<Edge> m_edges;
    int m_edgeCount = 0;
    bool m_edgesFull = false;
    bool m_edgeLimitLogged = false;
    std::vector<int32_t> m_buckets;   // first edge per sub-scanline, -1 none
    int m_minSub = 0, m_maxSub = 0;
    // The edges' x extent, and their styles or-ed and and-ed together.
    float m_minX = 0.0f, m_maxX = 0.0f;
    int m_styleOr = 0, m_styleAnd = 0;
    // Bit rows of one-style glyphs (one bit per quarter column, one row
    // per sub-scanline); glyphs that would need more words take the
    // general walk.
    static constexpr size_t kMaxBitWords = size_t(1) << 16;
    std::vector<uint64_t> m_bits;
    std::vector<uint8_t> m_rowParity;
    int m_layerCount = 0;
    struct ActiveEdge {
        float x, slope;
        int32_t lastSub;
        uint8_t style, layer;
    };
    std::vector<ActiveEdge> m_active;   // edges crossing the current sub-scanline
    std::vector<uint8_t> m_layerState;  // per layer: current fill style

    int m_originX = 0, m_originY = 0;
    int m_phaseX = 0, m_phaseY = 0;
    int m_glyphPhaseX = 0, m_glyphPhaseY = 0;
    float m_scaleX = 1.0f, m_scaleY = 1.0f;
    float m_cos = 1.0f, m_sin = 0.0f;
    float m_stroke[2] = {0.0f, 0.0f};
    bool m_italic = false;

    std::shared_ptr<TGlyphTarget> m_target;
    TGlyphPixels m_locked;
    bool m_isLocked = false;

    // Most recently drawn first; the index maps keys to their entries.
    Lru m_lru;
    std::unordered_map<Key, Lru::iterator, KeyHash> m_index;
    std::vector<Run> m_recorded;   // runs of the glyph being rasterised
    size_t m_cachedRuns = 0;
    size_t m_entryBytes = 0;
    size_t m_cacheLimit = kMaxCacheBytes;
    int m_rasterCount = 0;

    float m_calStartX = kUncalibratedStartX, m_calEndX = kUncalibratedEndX, m_calY = kUncalibratedY;
};

}  // namespace TR50
