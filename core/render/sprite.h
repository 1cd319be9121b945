// TSprite: a node of a tree of 2-D drawables. Each node may carry a texture,
// holds a draw spec relative to its parent and owns its children through
// shared references. Drawing walks the tree depth first with the combined
// specs; children with a negative layer draw behind the parent's own image,
// the others in front of it, in ascending layer order. Hit tests answer by
// bounding rectangle or, with an alpha threshold, by the pixel under the
// point, found by rendering the sprite into a shared 4 x 4 render target.
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "core/base/drawspec.h"
#include "core/base/rect.h"
#include "core/render/texture.h"

namespace TR50 {

class TSprite;
using TSpritePtr = std::shared_ptr<TSprite>;
// The identity of a sprite class: the address of the class's own ClassId.
using TSpriteClassId = void (*)();

class TSprite : public std::enable_shared_from_this<TSprite> {
public:
    static void ClassId();

    // A new sprite with that layer, owned by a shared reference at once.
    static TSpritePtr Create(int layer, const TTexturePtr& texture = nullptr);

    virtual ~TSprite();
    TSprite(const TSprite&) = delete;
    TSprite& operator=(const TSprite&) = delete;

    virtual const char* GetClassName() const { return "TSprite"; }
    virtual bool IsA(TSpriteClassId id) const { return id == &TSprite::ClassId; }
    virtual bool IsKindOf(TSpriteClassId id) const { return IsA(id); }
    // Draws the subtree: depth 0 draws this sprite alone, a negative depth
    // has no limit.
    virtual void Draw(const TDrawSpec& parentSpec, int depth);
    virtual bool RemoveChild(const TSpritePtr& child);
    // The screen bounding rectangle of the subtree (hidden children count).
    virtual void GetRect(TRect& out, const TDrawSpec& parentSpec, int depth);
    // A negative threshold tests the rectangle only (right and bottom
    // exclusive); otherwise the alpha of the pixel under the point must
    // reach the threshold.
    virtual bool HitTest(const TPoint& point, const TDrawSpec& parentSpec, int threshold, int depth);
    virtual void SetTexture(const TTexturePtr& texture);
    // Stable sort of the children ascending by layer.
    virtual void SortChildren();
    // Draws the texture with the already combined spec.
    virtual void DrawSelf(const TDrawSpec& spec);

    // Adds (or moves) a child. Refuses the sprite itself and its ancestors
    // with a log line, so that a tree never holds a cycle; false then.
    bool AddChild(const TSpritePtr& child, bool noSort = false);
    void SetLayer(int layer, bool noSort = false);
    void SetVisible(bool visible) { m_visible = visible; }
    bool IsVisible() const { return m_visible; }

    TSprite* GetParent() const { return m_parent; }
    int GetLayer() const { return m_layer; }
    TTexturePtr GetTexture() const { return m_texture; }
    TDrawSpec& GetDrawSpec() { return m_spec; }
    const TDrawSpec& GetDrawSpec() const { return m_spec; }
    const std::vector<TSpritePtr>& GetChildren() const { return m_children; }

    // The live sprite count, also published as "current_sprite_count".
    static int GetLiveCount();
    // The shared hit-test target; null until the first alpha test and after
    // the last sprite died.
    static TTexturePtr GetHitTestTarget();

protected:
    explicit TSprite(int layer);

private:
    TSprite* m_parent = nullptr;
    bool m_visible = true;
    int m_layer = 0;
    TTexturePtr m_texture;
    TDrawSpec m_spec;
    std::vector<TSpritePtr> m_children;
};

}  // namespace TR50
