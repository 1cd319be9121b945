// Sprites and atlas packing.
//
// BM_Sprites_*: a frame of 10,000 blended 32 x 32 sprites, proxies of one
// atlas page, under one root: drawn through TSprite::Draw (combined specs,
// proxy rectangles, the page's quad and the renderer's draw path), against
// the same quads handed straight to the draw cache. Each frame ends with
// glFinish so both figures are whole frame times.
//
// BM_AtlasPack_*: 1,000 rectangles of 8 to 256 pixels (fixed seed) packed
// into pages by the atlas packer (page sizing and growth included), against
// stb_rect_pack packing the same set into the same page sizes. Counters:
// pages and wasted area (1 - used / page area).
#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/render/drawcache.h"
#include "core/render/proxytexture.h"
#include "core/render/renderer.h"
#include "core/render/sprite.h"
#include "alloccount.h"
#include "core/render/textureatlas.h"
#include "glbench.h"

namespace {

using namespace TR50;

constexpr int kScreen = 512;
constexpr int kSprites = 10000;
constexpr int kPage = 256;

uint32_t g_seed = 12345;
uint32_t Next() {
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

// An atlas page on the device that draws its quads through the renderer's
// 2-D effect, as the image kinds do.
class PageTexture : public TR50Bench::PatternTexture {
public:
    explicit PageTexture(TGpuDevice& device) : PatternTexture(device, kPage, "page") {}
    void Draw(const TDrawSpec& spec) override {
        TRenderer* r = TRenderer::Instance();
        TVec2 corners[4], uv[2];
        BuildQuad(spec, corners, uv);
        TVertexColorTex q[4];
        BuildQuadVertices(q, corners, spec.color.r, spec.color.g, spec.color.b, spec.alpha, uv[0], uv[1]);
        r->Get2dEffect()->SetTexture(std::static_pointer_cast<TTexture>(shared_from_this()));
        r->DrawVertices(kPrimTriangleFan, TVertexSet(q, 4));
    }
};

struct Context {
    TR50Bench::GlContext gl{kScreen};
    TRenderer* renderer = nullptr;
    std::shared_ptr<PageTexture> page;
    std::vector<TProxyTexturePtr> cells;
    TSpritePtr root;
    bool ok = false;

    Context() {
        if (!gl.ok) return;
        renderer = TRenderer::Instance();
        renderer->Impl().SetScreenSize(kScreen, kScreen);
        renderer->SetOption("width", "512");
        renderer->SetOption("height", "512");
        renderer->SetOption("initcache", "");
        page = std::make_shared<PageTexture>(*gl.device);
        // 64 cells of 32 x 32, every other one stored turned.
        for (int i = 0; i < 64; ++i) {
            TRect r((i % 8) * 32, (i / 8) * 32, (i % 8) * 32 + 32, (i / 8) * 32 + 32);
            cells.push_back(TProxyTexture::Create("", r, page, i % 2 == 1));
        }
        root = TSprite::Create(0);
        g_seed = 12345;
        for (int i = 0; i < kSprites; ++i) {
            auto sprite = TSprite::Create(0, cells[Next() % 64]);
            TDrawSpec& spec = sprite->GetDrawSpec();
            spec.flags = kDrawUseOffset;
            spec.matrix.SetTranslation(TVec2(float(Next() % (kScreen - 32)), float(Next() % (kScreen - 32))));
            spec.alpha = 0.75f;
            root->AddChild(sprite, true);
        }
        root->SortChildren();
        ok = true;
    }
};

Context& Shared() {
    static Context context;
    return context;
}

void BM_Sprites_Engine(benchmark::State& state) {
    Context& c = Shared();
    if (!c.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    uint64_t walk = 0, flush = 0, frames = 0;
    for (auto _ : state) {
        c.renderer->BeginDraw();
        c.renderer->Impl().ClearTarget(0xFF000000u);
        c.renderer->Begin2d();
        uint64_t before = TR50Bench::ThreadAllocations();
        c.root->Draw(TDrawSpec(), -1);
        uint64_t drawn = TR50Bench::ThreadAllocations();
        c.renderer->End2d();
        c.renderer->EndDraw();
        glFinish();
        if (frames++ > 0) {   // the first frame fills the pools
            walk += drawn - before;
            flush += TR50Bench::ThreadAllocations() - drawn;
        }
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
    // Heap allocations per frame on this thread after the first: while the
    // sprites are walked, and in the flush to the device (driver included).
    if (frames > 1) {
        state.counters["allocs_walk"] = double(walk) / double(frames - 1);
        state.counters["allocs_flush"] = double(flush) / double(frames - 1);
    }
}
BENCHMARK(BM_Sprites_Engine)->Unit(benchmark::kMillisecond);

void BM_Sprites_Reference(benchmark::State& state) {
    Context& c = Shared();
    if (!c.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    // The same quads, built once, handed straight to the draw cache.
    uint64_t flush = 0, frames = 0;
    std::vector<TVertexColorTex> quads;
    for (const TSpritePtr& s : c.root->GetChildren()) {
        TVec2 corners[4], uv[2];
        TDrawSpec spec = TDrawSpec::Combine(s->GetDrawSpec(), TDrawSpec());
        auto proxy = std::static_pointer_cast<TProxyTexture>(s->GetTexture());
        spec.flags |= kDrawUseSourceRect | (proxy->IsRotated() ? kDrawSourceRotated : 0);
        spec.sourceRect = proxy->GetRect();
        c.page->BuildQuad(spec, corners, uv);
        TVertexColorTex q[4];
        BuildQuadVertices(q, corners, 1, 1, 1, spec.alpha, uv[0], uv[1]);
        quads.insert(quads.end(), q, q + 4);
    }
    for (auto _ : state) {
        c.renderer->BeginDraw();
        c.renderer->Impl().ClearTarget(0xFF000000u);
        c.renderer->Begin2d();
        c.renderer->Get2dEffect()->SetTexture(c.page);
        c.renderer->DrawVertices(kPrimTriangleFan, TVertexSet(quads.data(), 4));  // states and texture once
        TDrawCache& cache = c.renderer->Cache();
        for (size_t i = 4; i < quads.size(); i += 4) cache.AddVertices(kPrimTriangleFan, TVertexSet(&quads[i], 4));
        uint64_t drawn = TR50Bench::ThreadAllocations();
        c.renderer->End2d();
        c.renderer->EndDraw();
        glFinish();
        if (frames++ > 0) flush += TR50Bench::ThreadAllocations() - drawn;
    }
    if (frames > 1) state.counters["allocs_flush"] = double(flush) / double(frames - 1);
    state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_Sprites_Reference)->Unit(benchmark::kMillisecond);

// --- Packing ---

std::vector<std::pair<int, int>> PackSet() {
    g_seed = 777;
    std::vector<std::pair<int, int>> set;
    for (int i = 0; i < 1000; ++i) set.emplace_back(8 + int(Next() % 249), 8 + int(Next() % 249));
    return set;
}

// The atlas packer's pages for the set: sizes and used area.
struct PackResult {
    std::vector<std::pair<int, int>> pages;
    int64_t used = 0;
};

PackResult EnginePack(const std::vector<std::pair<int, int>>& set) {
    std::vector<TImageInfo> infos(set.size());
    std::vector<TImageInfo*> records;
    for (size_t i = 0; i < set.size(); ++i) {
        infos[i].rect = TRect(0, 0, set[i].first, set[i].second);
        records.push_back(&infos[i]);
    }
    PackResult result;
    while (!records.empty()) {
        int w = 0, h = 0;
        int placed = TTextureAtlasData::PlanPage(records, w, h, nullptr);
        if (placed <= 0) break;
        result.pages.emplace_back(w, h);
        for (int i = 0; i < placed; ++i) result.used += int64_t(records[size_t(i)]->Width()) * records[size_t(i)]->Height();
        records.erase(records.begin(), records.begin() + placed);
    }
    return result;
}

PackResult ReferencePack(const std::vector<std::pair<int, int>>& set, const std::vector<std::pair<int, int>>& pages) {
    std::vector<stbrp_rect> rects(set.size());
    for (size_t i = 0; i < set.size(); ++i) rects[i] = stbrp_rect{int(i), set[i].first, set[i].second, 0, 0, 0};
    PackResult result;
    std::vector<stbrp_node> nodes(2048);
    for (const auto& [w, h] : pages) {
        if (rects.empty()) break;
        stbrp_context ctx;
        stbrp_init_target(&ctx, w, h, nodes.data(), int(nodes.size()));
        stbrp_pack_rects(&ctx, rects.data(), int(rects.size()));
        result.pages.emplace_back(w, h);
        std::vector<stbrp_rect> rest;
        for (const stbrp_rect& r : rects) {
            if (r.was_packed) result.used += int64_t(r.w) * r.h;
            else rest.push_back(r);
        }
        rects.swap(rest);
    }
    return result;
}

double Waste(const PackResult& r) {
    int64_t area = 0;
    for (const auto& [w, h] : r.pages) area += int64_t(w) * h;
    return area ? 1.0 - double(r.used) / double(area) : 0.0;
}

void BM_AtlasPack_Engine(benchmark::State& state) {
    auto set = PackSet();
    PackResult r;
    for (auto _ : state) {
        r = EnginePack(set);
        benchmark::DoNotOptimize(r.used);
    }
    state.counters["pages"] = double(r.pages.size());
    state.counters["wasted"] = Waste(r);
}
BENCHMARK(BM_AtlasPack_Engine)->Unit(benchmark::kMillisecond);

void BM_AtlasPack_Reference(benchmark::State& state) {
    auto set = PackSet();
    auto pages = EnginePack(set).pages;
    PackResult r;
    for (auto _ : state) {
        r = ReferencePack(set, pages);
        benchmark::DoNotOptimize(r.used);
    }
    int64_t total = 0;
    for (const auto& [w, h] : set) total += int64_t(w) * h;
    state.counters["pages"] = double(r.pages.size());
    state.counters["wasted"] = Waste(r);
    state.counters["left_out"] = double(total - r.used);
}
BENCHMARK(BM_AtlasPack_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
