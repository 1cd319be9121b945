// The sprite tree: child ordering, depth-first drawing with combined specs,
// bounding rectangles and the rectangle and alpha hit tests.
#include "core/render/sprite.h"

#include <algorithm>
#include <cstdint>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/render/pixellock.h"
#include "core/render/renderer.h"

namespace TR50 {

namespace {
int g_liveSprites = 0;
TTexturePtr g_hitTarget;

void PublishCount() { TSettings::Set("current_sprite_count", StrFormat("%d", g_liveSprites)); }

TDrawSpec InitialSpec() { return TDrawSpec(TVec2(0, 0), 1.0f, 1.0f, 0); }
}  // namespace

void TSprite::ClassId() {}

int TSprite::GetLiveCount() { return g_liveSprites; }
TTexturePtr TSprite::GetHitTestTarget() { return g_hitTarget; }

TSprite::TSprite(int layer) : m_layer(layer), m_spec(InitialSpec()) {
    ++g_liveSprites;
    PublishCount();
}

TSprite::~TSprite() {
    for (const TSpritePtr& child : m_children)
        if (child->m_parent == this) child->m_parent = nullptr;
    m_children.clear();
    if (--g_liveSprites == 0) g_hitTarget.reset();
    PublishCount();
    m_texture.reset();
}

TSpritePtr TSprite::Create(int layer, const TTexturePtr& texture) {
    TSpritePtr sprite(new TSprite(layer));
    if (texture) sprite->SetTexture(texture);
    return sprite;
}

bool TSprite::AddChild(const TSpritePtr& child, bool noSort) {
    if (!child) return false;
    if (child->m_parent == this) return true;
    for (const TSprite* s = this; s; s = s->m_parent) {
        if (s == child.get()) {
            DebugOut(StrFormat("TSprite::AddChild: refusing to add a sprite below itself (%s)", child->GetClassName()));
            return false;
        }
    }
    // Keep the child alive while it moves from its old parent.
    TSpritePtr keep = child;
    if (child->m_parent) child->m_parent->RemoveChild(child);
    m_children.push_back(keep);
    if (!noSort) SortChildren();
    keep->m_parent = this;
    return true;
}

bool TSprite::RemoveChild(const TSpritePtr& child) {
    auto found = std::find(m_children.begin(), m_children.end(), child);
    if (found == m_children.end()) return false;
    TSpritePtr keep = *found;
    keep->m_parent = nullptr;
    m_children.erase(found);
    return true;
}

void TSprite::SetLayer(int layer, bool noSort) {
    if (layer == m_layer) return;
    m_layer = layer;
    if (m_parent && !noSort) m_parent->SortChildren();
}

void TSprite::SortChildren() {
    std::stable_sort(m_children.begin(), m_children.end(),
                     [](const TSpritePtr& a, const TSpritePtr& b) { return a->m_layer < b->m_layer; });
}

void TSprite::SetTexture(const TTexturePtr& texture) { m_texture = texture; }

void TSprite::DrawSelf(const TDrawSpec& spec) {
    if (m_texture) m_texture->Draw(spec);
}

namespace {
// Snapshots of child lists, one per nesting level of drawing, kept between
// frames so that drawing a tree allocates nothing once they have grown.
struct SnapshotPool {
    std::vector<std::vector<TSpritePtr>> levels;
    size_t depth = 0;
};
thread_local SnapshotPool t_snapshots;
}  // namespace

void TSprite::Draw(const TDrawSpec& parentSpec, int depth) {
    if (!m_visible) return;
    TDrawSpec combined = TDrawSpec::Combine(m_spec, parentSpec);
    if (depth == 0 || m_children.empty()) {
        DrawSelf(combined);
        return;
    }
    // A child may change the list while it draws: walk a snapshot.
    SnapshotPool& pool = t_snapshots;
    const size_t level = pool.depth++;
    if (pool.levels.size() <= level) pool.levels.resize(level + 1);
    pool.levels[level].assign(m_children.begin(), m_children.end());
    // Index access: a deeper draw may grow the pool and move the vectors.
    auto child = [&pool, level](size_t i) -> const TSpritePtr& { return pool.levels[level][i]; };
    const size_t count = pool.levels[level].size();
    size_t i = 0;
    for (; i < count && child(i)->m_layer < 0; ++i) child(i)->Draw(combined, depth - 1);
    DrawSelf(combined);
    for (; i < count; ++i) child(i)->Draw(combined, depth - 1);
    pool.levels[level].clear();
    --pool.depth;
}

namespace {

// A corner's coordinate as a rectangle edge: truncated, held within 32 bits
// (a sprite placed from script input can lie anywhere), NaN as 0.
int32_t RectEdge(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;  // the largest float below 2^31
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

}  // namespace

void TSprite::GetRect(TRect& out, const TDrawSpec& parentSpec, int depth) {
    TDrawSpec combined = TDrawSpec::Combine(m_spec, parentSpec);
    if (m_texture) {
        TVec2 c[4];
        m_texture->BuildQuad(combined, c, nullptr);
        float l = c[0].x, t = c[0].y, r = c[0].x, b = c[0].y;
        for (int i = 1; i < 4; ++i) {
            l = std::min(l, c[i].x);
            t = std::min(t, c[i].y);
            r = std::max(r, c[i].x);
            b = std::max(b, c[i].y);
        }
        out = TRect(RectEdge(l), RectEdge(t), RectEdge(r), RectEdge(b));
    } else {
        out = TRect(10000000, 10000000, -10000000, -10000000);
    }
    if (depth == 0) return;
    for (const TSpritePtr& child : m_children) {
        TRect r;
        child->GetRect(r, combined, depth - 1);
        out = TRect::Union(out, r);
    }
}

bool TSprite::HitTest(const TPoint& point, const TDrawSpec& parentSpec, int threshold, int depth) {
    if (!m_visible) return false;
    TRect r;
    GetRect(r, parentSpec, depth);
    if (point.x < r.left || point.x >= r.right || point.y < r.top || point.y >= r.bottom) return false;
    if (threshold < 0) return true;

    if (!g_hitTarget) g_hitTarget = TTexture::Create(4, 4, true, 1);
    if (!g_hitTarget) return false;
    TTexturePtr target = g_hitTarget;
    TRenderer* renderer = TRenderer::Instance();
    // The probe pixel is cleared to transparent black first.
    renderer->FillRect(TRect(1, 1, 2, 2), TColor(0, 0, 0, 0), target);
    if (!renderer->BeginRenderTarget(target)) return false;
    bool began2d = renderer->Begin2d();
    TDrawSpec spec = parentSpec;
    TVec2 t = spec.matrix.GetTranslation();
    spec.matrix.SetTranslation(TVec2(t.x - float(point.x - 1), t.y - float(point.y - 1)));
    Draw(spec, depth);
    if (began2d) renderer->End2d();
    renderer->EndRenderTarget();

    TPixelLock lock(target, kLockReadOnlyMode);
    if (!lock.Holds()) return false;
    int alpha = int(lock.Pixels()[lock.Pitch() + 1] >> 24);
    lock.End();
    if (threshold > 240 && TSettings::Get("16bitmode", "0").ToInt() != 0) threshold &= ~0xF;
    return alpha >= threshold;
}

}  // namespace TR50
