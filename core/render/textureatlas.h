// TTextureAtlas: gathers many small images at run time (plain images and
// every frame of animated textures), packs them into as few page textures
// as it can, copies their pixels in (turning an image a quarter turn where
// that packs better) and registers a TProxyTexture for each image under the
// image's own name. The build runs as the atlas's DoLoad, normally on the
// loader thread, under the atlas mutex. A copy of every page's pixels is
// kept in memory and written back after device loss.
//
// Bounds: pages are at most 2,048 x 2,048; an image that fits no empty page
// of that size is left out with a log line; a page texture that cannot be
// made is retried 1 ms apart for about a second, then the build fails.
//
// A build that ends early - stopped, its device work refused, or an
// exception (an allocation that failed, a decoder that threw) - leaves the
// records it has not finished pending and unplaced, owned by the lists
// below, and nothing half made: a page goes into the list together with
// its copy, and an animated texture's frames go into it all together.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "core/render/animatedtexture.h"
#include "core/asset/asset.h"
#include "core/base/rect.h"
#include "core/base/thread.h"
#include "core/render/proxytexture.h"
#include "core/render/texture.h"

namespace TR50 {

// A placement: while pending (0, 0, width, height), once placed the page
// rectangle (right = left + width, bottom = top + height, as stored).
class TImageInfo {
public:
    virtual ~TImageInfo() = default;
    int Width() const { return rect.right - rect.left; }
    int Height() const { return rect.bottom - rect.top; }

    TRect rect;
    bool rotated = false;
    bool noRotate = false;
};

class TTextureImageInfo : public TImageInfo {
public:
    // Clamps a source rectangle that leaves the source texture, with a log
    // line; true when it was valid.
    bool Validate();

    TTexturePtr source;
    TRect sourceRect;  // a right edge of 0 means the whole texture
    str name;
};

class TTextureAtlasData {
public:
    TTextureAtlasData() = default;
    ~TTextureAtlasData();
    TTextureAtlasData(const TTextureAtlasData&) = delete;
    TTextureAtlasData& operator=(const TTextureAtlasData&) = delete;

    bool Process();
    bool BuildTextures();
    bool BuildPage();
    // Places what fits of the records in the rectangle; the records are
    // reordered: the placed ones first (tree pre-order), then the failed
    // ones. Returns the number placed.
    static int Pack(const TRect& rect, std::vector<TImageInfo*>& records);
    // Sizes a page for the records and packs it, growing it until all fit
    // or it reaches the largest size; the placed records come first. The
    // count placed, or -1 when stop answered true between two attempts.
    static int PlanPage(std::vector<TImageInfo*>& records, int& width, int& height,
                        const std::function<bool()>& stop);
    // Copies the source rectangle onto the page a quarter turn counter-
    // clockwise. False when either texture could not be locked (nothing is
    // copied); true otherwise, also when the rectangles are cut to nothing.
    static bool CopyPixelsRotated(const TRect& pageRect, const TTexturePtr& page, const TRect& sourceRect,
                                  const TTexturePtr& source);

    // Whether the build is to stop: the loader thread's stop flag unless a
    // test installed its own query.
    using TStopQuery = std::function<bool()>;
    static void SetStopQuery(TStopQuery query);
    static bool StopRequested();

    std::deque<TTexturePtr> plainSources;
    std::deque<TAnimatedTexturePtr> animatedSources;
    std::list<TAnimatedTexturePtr> keptAnimated;
    std::list<TProxyTexturePtr> proxies;
    // The images still to be placed, unplaced between builds.
    std::vector<std::unique_ptr<TTextureImageInfo>> pending;
    // Frames that share their rectangle with an earlier frame: the frame
    // and the pending record it takes its placement from.
    std::list<std::pair<std::unique_ptr<TTextureImageInfo>, TTextureImageInfo*>> aliases;
    std::vector<TTexturePtr> pages;
    std::vector<std::vector<uint32_t>> pageCopies;
    TMutex mutex;
    int totalUnits = 0;
    int doneUnits = 0;
    bool started = false;
    // The animated sources whose frames are pending already (the first ones
    // of the list): a build loaded again does not take them twice.
    size_t animatedBuilt = 0;

private:
    void LeaveOutUnplaceable();
    // Every pending record back to unplaced (at 0, 0, not turned), for a
    // page that was not made after all.
    void UnplaceAll() noexcept;
    // Copies the placed record's image onto the page.
    void CopyImage(const TTextureImageInfo& record, const TTexturePtr& page);
    TTexturePtr MakePage(int width, int height);
};

class TTextureAtlas;
using TTextureAtlasPtr = std::shared_ptr<TTextureAtlas>;

// A new atlas registered under the name ("atlas:%x" with its address when
// the name is empty).
TTextureAtlasPtr CreateTextureAtlas(const str& name);

class TTextureAtlas : public TAsset {
public:
    static void ClassId();
    TTextureAtlas() = default;
    ~TTextureAtlas() override;

    const char* GetClassName() const override { return "TTextureAtlas"; }
    bool IsKindOf(TAssetClassId id) const override { return id == &TTextureAtlas::ClassId || TAsset::IsKindOf(id); }
    void ReleaseResources() override;
    void RestoreResources() override;
    bool DoLoad() override { return m_data.Process(); }
    virtual float GetProgress() const;

    // Adds one image or animated texture by name; unknown names add nothing.
    void AddSource(const str& name);
    // Starts the build once; with now everything loads on this thread.
    void Start(bool now);

    TTextureAtlasData& Data() { return m_data; }

private:
    TTextureAtlasData m_data;
};

}  // namespace TR50
