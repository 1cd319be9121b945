// The texture atlas: gathering image records, sizing and packing pages with
// a split tree, copying pixels (straight or turned), making the proxies and
// restoring the pages after device loss.
#include "core/render/textureatlas.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>
#include <tuple>
#include <utility>

#include "core/asset/assetmanager.h"
#include "core/asset/loader.h"
#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/render/pixellock.h"
#include "core/render/renderer.h"
#include "core/render/texturedata.h"

namespace TR50 {

namespace {

constexpr int kMaxPage = 2048;
// How long a page texture that cannot be made is retried, 1 ms apart.
constexpr int kPageRetries = 1000;

// Device work refused on the loader thread so far (the loader paused by a
// display change or a device loss); 0 on any other thread, where nothing is
// refused.
uint64_t DeviceRefusals() {
    TLoader* loader = GetLoader();
    return loader && loader->IsLoaderThread() ? loader->GetRefusalCount() : 0;
}

TTextureAtlasData::TStopQuery& StopQuery() {
    static TTextureAtlasData::TStopQuery query;
    return query;
}

// The images still to be placed in one packing, as far as the tree cares:
// the shortest of their shorter sides and of their longer sides. A leaf
// narrower than the first or shorter than the second can never take any of
// them, nor can anything split from it.
struct Remaining {
    int64_t shorter = 0, longer = 0;
};

// A node of the split tree: both children or neither. Each node also keeps
// the largest width and the largest height among the empty leaves below it
// that can still take an image (-1 when there is none), so that a search can
// pass over subtrees where no leaf could take the image: with many images
// the tree fills with empty slivers left by failed attempts, and walking
// them all made packing grow with the square of the count.
struct Node {
    TRect rect;
    std::unique_ptr<Node> first, second;
    TImageInfo* image = nullptr;
    int32_t freeW = -1, freeH = -1;

    Node(const TRect& r, const Remaining& remaining) : rect(r) { Refresh(remaining); }
    int64_t Width() const { return int64_t(rect.right) - rect.left; }
    int64_t Height() const { return int64_t(rect.bottom) - rect.top; }
    // An empty leaf no remaining image can ever fill, however it is split.
    bool Dead(const Remaining& remaining) const {
        const int64_t w = Width(), h = Height();
        return w < 0 || h < 0 || std::min(w, h) < remaining.shorter || std::max(w, h) < remaining.longer;
    }
    // Recomputes the free sizes from the children, or from the node itself
    // when it is a leaf.
    void Refresh(const Remaining& remaining) {
        if (first) {
            freeW = std::max(first->freeW, second->freeW);
            freeH = std::max(first->freeH, second->freeH);
        } else if (image || Dead(remaining)) {
            freeW = freeH = -1;
        } else {
            freeW = rect.right - rect.left;
            freeH = rect.bottom - rect.top;
        }
    }
};

// Whether some live empty leaf below the node might take the record: exact
// for the walk's size test on records that may turn, a necessary condition
// for the others.
bool MayHold(const Node* node, const TImageInfo* record) {
    const int64_t w = record->Width(), h = record->Height();
    if (record->noRotate) return w <= node->freeW && h <= node->freeH;
    const int64_t longer = std::max(w, h);
    return longer <= node->freeW || longer <= node->freeH;
}

// Places the record in the first leaf of a pre-order walk that takes it.
// The splits and placements are those of a walk of the whole tree, which
// also splits every empty leaf it passes that is large enough, even when
// the image then does not fit there; two kinds of subtree are passed over
// because the walk through them cannot change any placement: those where no
// leaf passes the size test (the walk would only fail there), and dead
// leaves (no image will ever go into them or anything split from them).
bool InsertRect(Node* node, TImageInfo* record, const Remaining& remaining) {
    if (!MayHold(node, record)) return false;
    const int64_t w = record->Width(), h = record->Height();
    const int64_t longer = std::max(w, h), shorter = std::min(w, h);
    const int64_t nw = node->Width(), nh = node->Height();
    // A node left without room by a split along its full size holds
    // nothing.
    if (nw < 0 || nh < 0) return false;
    if (record->noRotate ? (w > nw || h > nh) : (longer > nw && longer > nh)) return false;
    if (node->first) {
        bool placed = InsertRect(node->first.get(), record, remaining) ||
                      InsertRect(node->second.get(), record, remaining);
        node->Refresh(remaining);
        return placed;
    }
    if (node->image) return false;
    if (node->Dead(remaining)) {
        node->Refresh(remaining);
        return false;
    }
    if (w == nw && h == nh) {
        node->image = record;
        record->rect = node->rect;
        record->rotated = false;
        node->Refresh(remaining);
        return true;
    }
    bool acrossX;
    int64_t cut;
    if (record->noRotate) {
        acrossX = nw - w > nh - h;
        cut = acrossX ? w : h;
    } else if (w == nh && h == nw) {
        node->image = record;
        record->rect = node->rect;
        record->rotated = true;
        node->Refresh(remaining);
        return true;
    } else if (nw == longer) {
        acrossX = false;
        cut = shorter;
    } else if (nh == longer) {
        acrossX = true;
        cut = shorter;
    } else if (longer < nw && nw * 6 / 10 < longer) {
        acrossX = true;
        cut = longer;
    } else if (longer < nh && nh * 6 / 10 < longer) {
        acrossX = false;
        cut = longer;
    } else {
        acrossX = nw >= nh;
        cut = longer;
    }
    if (cut > (acrossX ? nw : nh)) return false;
    const TRect& r = node->rect;
    int32_t c = int32_t(cut);
    if (acrossX) {
        node->first = std::make_unique<Node>(TRect(r.left, r.top, r.left + c, r.bottom), remaining);
        node->second = std::make_unique<Node>(TRect(r.left + c + 1, r.top, r.right, r.bottom), remaining);
    } else {
        node->first = std::make_unique<Node>(TRect(r.left, r.top, r.right, r.top + c), remaining);
        node->second = std::make_unique<Node>(TRect(r.left, r.top + c + 1, r.right, r.bottom), remaining);
    }
    // Only the first part is tried, as before; the second stays empty.
    bool placed = InsertRect(node->first.get(), record, remaining);
    node->Refresh(remaining);
    return placed;
}

void CollectPreOrder(const Node* node, std::vector<TImageInfo*>& out) {
    if (!node) return;
    if (node->image) out.push_back(node->image);
    CollectPreOrder(node->first.get(), out);
    CollectPreOrder(node->second.get(), out);
}

std::tuple<int, int> PackKey(const TImageInfo* r) {
    int w = r->Width(), h = r->Height();
    if (r->noRotate) return {h, w};
    return {std::max(w, h), std::min(w, h)};
}

void AddUnits(int& done, int step, int below) {
    if (done < below) done += step;
}

}  // namespace

// --- Image records ---

bool TTextureImageInfo::Validate() {
    if (!source) return false;
    int sw = source->GetWidth(), sh = source->GetHeight();
    TRect& r = sourceRect;
    if (r.left >= 0 && r.top >= 0 && r.right <= sw && r.bottom <= sh) return true;
    DebugOut(StrFormat("Bad TTextureInfo [%s] sourceRect[%d,%d][%d,%d] sourceTexture %d,%d", name, r.left, r.top,
                       r.right, r.bottom, sw, sh));
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, sw);
    r.bottom = std::min(r.bottom, sh);
    return false;
}

// --- Build ---

void TTextureAtlasData::SetStopQuery(TStopQuery query) { StopQuery() = std::move(query); }

bool TTextureAtlasData::StopRequested() {
    if (StopQuery()) return StopQuery()();
    TLoader* loader = GetLoader();
    return loader && loader->IsStopRequested();
}

TTextureAtlasData::~TTextureAtlasData() {
    TMutexLock lock(mutex);
    pending.clear();
    aliases.clear();
    pageCopies.clear();
}

bool TTextureAtlasData::Process() {
    TMutexLock lock(mutex);
    const bool built = BuildTextures();
    if (StopRequested()) {
        DebugOut("TTextureAtlasData::Process: Error! Aborting the build!");
        return false;
    }
    // A source's load met the device's pause: the build goes on from there
    // when it is loaded again, once the device is back.
    if (!built) return false;
    LeaveOutUnplaceable();
    while (!pending.empty()) {
        if (!BuildPage()) return false;
        AddUnits(doneUnits, 2, totalUnits - 3);
        if (StopRequested()) {
            DebugOut("TTextureAtlasData::Process: Error! Aborting the build!");
            return false;
        }
    }
    TAssetManager* manager = TAssetManager::Instance();
    while (!animatedSources.empty()) {
        // Leaves the list only once it is handed on: a build that throws
        // here attaches it again when it is loaded again.
        TAnimatedTexturePtr animated = animatedSources.front();
        animated->AttachProxyFrames();
        if (animated->GetProxyImage() && manager)
            manager->Hold(animated);
        else
            keptAnimated.push_back(animated);
        animatedSources.pop_front();
        if (animatedBuilt > 0) --animatedBuilt;
        if (!animatedSources.empty() && StopRequested()) return false;
    }
    doneUnits = totalUnits;
    return true;
}

bool TTextureAtlasData::BuildTextures() {
    while (!plainSources.empty()) {
        TTexturePtr texture = plainSources.front();
        const uint64_t refusals = DeviceRefusals();
        if (texture->GetLoadState() == TAsset::kNotLoaded && texture->DoLoad()) texture->SetLoadState(TAsset::kLoaded);
        // Its device work refused in a pause: it stays first, for the
        // build loaded again once the device is back.
        if (DeviceRefusals() != refusals) return false;
        auto record = std::make_unique<TTextureImageInfo>();
        record->rect = TRect(0, 0, texture->GetWidth(), texture->GetHeight());
        record->source = texture;
        record->name = texture->GetName();
        record->noRotate = texture->IsNoRotate();
        // The source leaves its list once its record is pending.
        pending.push_back(std::move(record));
        plainSources.pop_front();
        if (StopRequested()) {
            DebugOut("TTextureAtlasData::BuildTextures: Aborting the build!");
            return false;
        }
    }
    TAssetManager* manager = TAssetManager::Instance();
    // The sources stay in their list until the pages are made; a build
    // loaded again goes on after those whose frames it has.
    while (animatedBuilt < animatedSources.size()) {
        const TAnimatedTexturePtr& animated = animatedSources[animatedBuilt];
        const uint64_t refusals = DeviceRefusals();
        if (animated->GetLoadState() == TAsset::kNotLoaded && animated->DoLoad())
            animated->SetLoadState(TAsset::kLoaded);
        if (DeviceRefusals() != refusals) {
            // Loaded again, whole, with the build.
            if (!animated->IsLoaded()) animated->SetLoadState(TAsset::kNotLoaded);
            return false;
        }
        // A sheet handed on once its frames are pending.
        TTexturePtr handOn;
        if (animated->IsLoaded()) {
            TTexturePtr image = animated->GetImage();
            str base = StripAssetOptions(animated->GetName());
            if (!image) {
                DebugOut(StrFormat("TTextureAtlasData::BuildTextures: [%s] has no image; its frames are left out", base));
            } else {
                // The frames are gathered apart and then made pending all
                // at once, by steps that cannot throw: a build that throws
                // half way leaves none of them behind.
                std::vector<std::unique_ptr<TTextureImageInfo>> frames;
                std::list<std::pair<std::unique_ptr<TTextureImageInfo>, TTextureImageInfo*>> frameAliases;
                std::map<std::tuple<int, int, int, int>, TTextureImageInfo*> firstByRect;
                for (int i = 0; i < animated->GetFrameCount(); ++i) {
                    animated->SetCurrentFrame(i);
                    auto record = std::make_unique<TTextureImageInfo>();
                    record->rect = TRect(0, 0, animated->GetWidth(), animated->GetHeight());
                    record->sourceRect = animated->GetFrameRect(i);
                    record->source = image;
                    record->noRotate = animated->IsNoRotate();
                    record->name = base + StrFormat("[%d]", i);
                    record->Validate();
                    const TRect& s = record->sourceRect;
                    auto key = std::make_tuple(s.left, s.top, s.right, s.bottom);
                    auto found = firstByRect.find(key);
                    if (found == firstByRect.end()) {
                        firstByRect[key] = record.get();
                        frames.push_back(std::move(record));
                    } else {
                        frameAliases.emplace_back(std::move(record), found->second);
                    }
                }
                pending.reserve(pending.size() + frames.size());
                for (auto& frame : frames) pending.push_back(std::move(frame));
                aliases.splice(aliases.end(), frameAliases);
                if (!animated->KeepsSurface()) handOn = image;
            }
            totalUnits += animated->GetFrameCount() - 1;
        }
        ++animatedBuilt;
        if (handOn) {
            if (manager) manager->Hold(handOn);
            animated->SetImage(nullptr);
        }
        AddUnits(doneUnits, 1, totalUnits - 2);
        if (StopRequested()) {
            DebugOut("TTextureAtlasData::BuildTextures: Aborting the build (second loop)!");
            return false;
        }
    }
    return true;
}

// Images that no empty page of the largest size can hold would never be
// placed: they are left out before packing, with their aliases. The test
// packs a copy of each record's size, so the records themselves never
// change; they are taken out by steps that cannot throw.
void TTextureAtlasData::LeaveOutUnplaceable() {
    std::vector<char> out(pending.size(), 0);
    for (size_t i = 0; i < pending.size(); ++i) {
        const TTextureImageInfo& record = *pending[i];
        const int w = record.Width(), h = record.Height();
        const Remaining remaining{std::min(w, h), std::max(w, h)};
        Node root(TRect(0, 0, kMaxPage, kMaxPage), remaining);
        TImageInfo probe;
        probe.rect = TRect(0, 0, w, h);
        probe.noRotate = record.noRotate;
        if (w > 0 && h > 0 && InsertRect(&root, &probe, remaining)) continue;
        DebugOut(StrFormat("TTextureAtlasData: [%s] (%d x %d) fits no atlas page and is left out", record.name, w, h));
        out[i] = 1;
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        if (!out[i]) continue;
        const TTextureImageInfo* record = pending[i].get();
        aliases.remove_if([record](const auto& alias) { return alias.second == record; });
        pending[i].reset();
    }
    pending.erase(std::remove(pending.begin(), pending.end(), nullptr), pending.end());
}

int TTextureAtlasData::Pack(const TRect& rect, std::vector<TImageInfo*>& records) {

    // Equal keys: no-rotate records first, so that the others are taken
    // (from the end) before them; otherwise insertion order.
    std::stable_sort(records.begin(), records.end(), [](const TImageInfo* a, const TImageInfo* b) {
        auto ka = PackKey(a), kb = PackKey(b);
        if (ka != kb) return ka < kb;
        return a->noRotate && !b->noRotate;
    });
    // The records go in from the end; what remains after each is known in
    // advance.
    std::vector<Remaining> remaining(records.size() + 1, Remaining{INT64_MAX, INT64_MAX});
    for (size_t i = 0; i < records.size(); ++i) {
        const int64_t w = records[i]->Width(), h = records[i]->Height();
        remaining[i + 1] = Remaining{std::min({remaining[i].shorter, w, h}), std::min(remaining[i].longer, std::max(w, h))};
    }
    Node root(rect, remaining[records.size()]);
    std::vector<TImageInfo*> failed;
    for (size_t i = records.size(); i-- > 0;)
        if (!InsertRect(&root, records[i], remaining[i + 1])) failed.push_back(records[i]);
    std::vector<TImageInfo*> placed;
    CollectPreOrder(&root, placed);
    int count = int(placed.size());
    placed.insert(placed.end(), failed.begin(), failed.end());
    records.swap(placed);
    return count;
}

TTexturePtr TTextureAtlasData::MakePage(int width, int height) {
    for (int attempt = 0; attempt < kPageRetries; ++attempt) {
        const uint64_t refusals = DeviceRefusals();
        if (TTexturePtr page = TTexture::Create(width, height, true, 0)) return page;
        // Refused in a pause: the build is loaded again once it is over.
        if (StopRequested() || DeviceRefusals() != refusals) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DebugOut(StrFormat("TTextureAtlasData::BuildPage: could not make a %d x %d page texture", width, height));
    return nullptr;
}

int TTextureAtlasData::PlanPage(std::vector<TImageInfo*>& records, int& width, int& height,
                                const std::function<bool()>& stop) {
    // 1. Size.
    int64_t area = 0;
    int longest = 0;
    for (const TImageInfo* r : records) {
        area += int64_t(r->Width()) * r->Height();
        longest = std::max({longest, r->Width(), r->Height()});
    }
    int side = std::max(longest, int(std::floor(std::sqrt(double(area)) + 0.5)));
    width = side;
    int64_t height64 = side > 0 ? area / side : 0;
    if (width & (width - 1)) {
        int p = 2;
        while (p < width) p *= 2;
        width = p;
        height64 = area / width;
    }
    // Neither side may pass the largest texture.
    height = int(std::min<int64_t>(height64, kMaxPage));
    if (width > kMaxPage) width = height = kMaxPage;
    width = std::max(width, 32);
    height = std::max(height, 32);

    // 2. Packing loop.
    for (;;) {
        int placed = Pack(TRect(0, 0, width, height), records);
        if (placed == int(records.size()) || height >= kMaxPage) return placed;
        int& grow = height < width ? height : width;
        grow = std::min(kMaxPage, int(double(grow) * 1.0594630943592953 + 0.5));
        for (TImageInfo* r : records) {
            if (!r->rotated) continue;
            std::swap(r->rect.left, r->rect.top);
            std::swap(r->rect.right, r->rect.bottom);
            r->rotated = false;
        }
        if (stop && stop()) return -1;
    }
}

bool TTextureAtlasData::BuildPage() {
    // However the page ends - made, dropped, or by an exception - the
    // records still pending leave it unplaced.
    struct TUnplaceRest {
        TTextureAtlasData& data;
        ~TUnplaceRest() { data.UnplaceAll(); }
    } unplaceRest{*this};

    std::vector<TImageInfo*> records;
    records.reserve(pending.size());
    for (const auto& record : pending) records.push_back(record.get());
    int width = 0, height = 0;
    int placed = PlanPage(records, width, height, [] { return StopRequested(); });
    if (placed < 0) return false;
    // The pending list takes the packing's order (the same records): the
    // owners are let go of and taken back by steps that cannot throw.
    for (auto& record : pending) record.release();
    for (size_t i = 0; i < records.size(); ++i) pending[i].reset(static_cast<TTextureImageInfo*>(records[i]));
    // Every pending image fits an empty page of the largest size, so this
    // only happens when the pages cannot grow; the rest is left out rather
    // than making empty pages for ever.
    if (placed == 0) {
        for (const auto& r : pending)
            DebugOut(StrFormat("TTextureAtlasData: [%s] could not be placed and is left out", r->name));
        aliases.clear();
        pending.clear();
        return true;
    }

    // 3. Progress.
    AddUnits(doneUnits, 1, totalUnits - 2);

    // 4. Page texture. Device work refused from here to the end of the
    // pixels (the loader paused by a display change or a device loss)
    // leaves the page unfinished: it is dropped with its images still
    // pending, and the build, loaded again once the device is back, makes
    // it anew.
    const uint64_t refusals = DeviceRefusals();
    TTexturePtr page = MakePage(width, height);
    if (!page) return false;
    page->Clear();

    // 5. Pixels.
    for (int i = 0; i < placed; ++i) {
        pending[size_t(i)]->Validate();
        CopyImage(*pending[size_t(i)], page);
    }
    if (DeviceRefusals() != refusals) return false;

    // 6. Page copy, written back after every later device loss. The page
    // goes into the list together with it (no step between can throw).
    std::vector<uint32_t> copy(size_t(width) * size_t(height), 0);
    if (TPixelLock lock(page, kLockReadOnlyMode); lock.Holds()) {
        int w = std::min(page->GetWidth(), width), h = std::min(page->GetHeight(), height);
        for (int y = 0; y < h; ++y)
            std::memcpy(&copy[size_t(y) * size_t(width)], lock.Pixels() + size_t(y) * size_t(lock.Pitch()), size_t(w) * 4);
    }
    pages.reserve(pages.size() + 1);
    pageCopies.reserve(pageCopies.size() + 1);
    pages.push_back(page);
    pageCopies.push_back(std::move(copy));

    // 7. Proxies; the placed records whose proxies are made go, however the
    // loop ends. Those left (a stop, an exception) are placed again on a
    // later page.
    size_t done = 0;
    struct TDropDone {
        std::vector<std::unique_ptr<TTextureImageInfo>>& pending;
        size_t& done;
        ~TDropDone() { pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(done)); }
    } dropDone{pending, done};
    for (int i = 0; i < placed; ++i) {
        const TTextureImageInfo* record = pending[size_t(i)].get();
        std::list<TProxyTexturePtr> made;
        if (auto proxy = TProxyTexture::Create(RemoveAssetOptions(record->name, "slow,proxyload"), record->rect, page,
                                               record->rotated))
            made.push_back(proxy);
        for (const auto& alias : aliases) {
            if (alias.second != record) continue;
            if (auto proxy = TProxyTexture::Create(RemoveAssetOptions(alias.first->name, "slow,proxyload"), record->rect,
                                                   page, record->rotated))
                made.push_back(proxy);
        }
        proxies.splice(proxies.end(), made);
        aliases.remove_if([record](const auto& alias) { return alias.second == record; });
        ++done;
        AddUnits(doneUnits, 1, totalUnits - 1);
        if (StopRequested()) return false;
    }
    return true;
}

void TTextureAtlasData::CopyImage(const TTextureImageInfo& record, const TTexturePtr& page) {
    if (!record.source) return;
    TRect source = record.sourceRect;
    if (source.right == 0) source = TRect(0, 0, record.source->GetWidth(), record.source->GetHeight());
    if (!record.rotated) {
        // Loads a source that is not loaded (a reset's restore asked for it
        // again) before it copies.
        record.source->CopyPixels(record.rect.left, record.rect.top, &source, page);
        return;
    }
    // The same for a turned copy: a source a reset released is loaded
    // again first (on the loader thread too, where locking it does not).
    if (record.source->GetLoadState() == TAsset::kNotLoaded) record.source->LoadNow();
    bool copied;
    {
        TRenderer* renderer = TRenderer::Get();
        TMutexLock lock(renderer ? &renderer->GetLock() : nullptr);
        copied = CopyPixelsRotated(record.rect, page, source, record.source);
    }
    if (copied) return;
    // A source that cannot be read while the device is held away counts as
    // device work refused: the page is dropped and the build loaded again
    // once the device is back. At any other time it is a fault of its own.
    if (!IsPausedLoaderThread())
        DebugOut(StrFormat("TTextureAtlasData: [%s] could not be read; its place on the page stays empty", record.name));
}

void TTextureAtlasData::UnplaceAll() noexcept {
    for (const auto& record : pending) {
        if (!record) continue;
        // A turned placement holds the image's sides the other way round.
        const int width = record->rotated ? record->Height() : record->Width();
        const int height = record->rotated ? record->Width() : record->Height();
        record->rect = TRect(0, 0, width, height);
        record->rotated = false;
    }
}

bool TTextureAtlasData::CopyPixelsRotated(const TRect& pageRect, const TTexturePtr& page, const TRect& sourceRect,
                                          const TTexturePtr& source) {
    if (!page || !source) return false;
    // Both locks end however the copy ends (a log line below may throw).
    TPixelLock sourceLock(source, kLockReadOnlyMode);
    if (!sourceLock.Holds()) return false;
    const uint32_t* src = sourceLock.Pixels();
    const int srcPitch = sourceLock.Pitch();
    int b = sourceRect.right - sourceRect.left;
    int d = sourceRect.bottom - sourceRect.top;
    if (sourceRect.right > source->GetWidth()) {
        DebugOut(StrFormat("TTextureAtlasData::CopyPixelsRotated given bad source rect. [%s]", source->GetName()));
        b = source->GetWidth() - sourceRect.left;
    }
    if (sourceRect.bottom > source->GetHeight()) {
        DebugOut(StrFormat("TTextureAtlasData::CopyPixelsRotated given bad source rect. [%s]", source->GetName()));
        d = source->GetHeight() - sourceRect.top;
    }
    if (pageRect.top + b > page->GetHeight()) {
        DebugOut(StrFormat("TTextureAtlasData::CopyPixelsRotated given bad dest rect. [%s]", source->GetName()));
        b = page->GetHeight() - pageRect.top;
    }
    if (pageRect.left + d > page->GetWidth()) {
        DebugOut(StrFormat("TTextureAtlasData::CopyPixelsRotated given bad dest rect. [%s]", source->GetName()));
        d = page->GetWidth() - pageRect.left;
    }
    // Negative origins would read or write outside either texture.
    bool inside = sourceRect.left >= 0 && sourceRect.top >= 0 && pageRect.left >= 0 && pageRect.top >= 0;
    if (!inside || b <= 0 || d <= 0) return true;
    TPixelLock pageLock(page, kLockReadWrite);
    if (!pageLock.Holds()) return false;
    uint32_t* dst = pageLock.Pixels();
    const int dstPitch = pageLock.Pitch();
    for (int i = 0; i < d; ++i) {
        const uint32_t* row = src + size_t(sourceRect.top + i) * size_t(srcPitch) + sourceRect.left;
        for (int k = 0; k < b; ++k)
            dst[size_t(pageRect.top + b - 1 - k) * size_t(dstPitch) + size_t(pageRect.left + i)] = row[k];
    }
    return true;
}

// --- The atlas asset ---

void TTextureAtlas::ClassId() {}

TTextureAtlasPtr CreateTextureAtlas(const str& name) {
    auto atlas = std::make_shared<TTextureAtlas>();
    str registered = name;
    if (registered.IsEmpty()) registered = StrFormat("atlas:%x", uint64_t(reinterpret_cast<uintptr_t>(atlas.get())));
    if (TAssetManager* manager = TAssetManager::Instance()) manager->RegisterAsset(registered, atlas, false);
    return atlas;
}

TTextureAtlas::~TTextureAtlas() {
    if (TAssetManager* manager = TAssetManager::Instance())
        manager->RemoveAsset(StrFormat("atlas:%x", uint64_t(reinterpret_cast<uintptr_t>(this))));
}

void TTextureAtlas::ReleaseResources() {
    for (const TTexturePtr& page : m_data.pages) page->ReleaseResources();
}

void TTextureAtlas::RestoreResources() {
    for (size_t i = 0; i < m_data.pages.size(); ++i) {
        const TTexturePtr& page = m_data.pages[i];
        page->RestoreResources();
        if (i >= m_data.pageCopies.size()) continue;
        const std::vector<uint32_t>& copy = m_data.pageCopies[i];
        TPixelLock lock(page, kLockWriteOnly);
        if (!lock.Holds()) continue;
        int w = page->GetWidth(), h = page->GetHeight();
        if (size_t(w) * size_t(h) <= copy.size())
            for (int y = 0; y < h; ++y)
                std::memcpy(lock.Pixels() + size_t(y) * size_t(lock.Pitch()), &copy[size_t(y) * size_t(w)], size_t(w) * 4);
    }
}

float TTextureAtlas::GetProgress() const {
    if (!m_data.started || m_data.totalUnits == 0) return 0.0f;
    return float(m_data.doneUnits) / float(m_data.totalUnits);
}

void TTextureAtlas::AddSource(const str& name) {
    if (auto animated = TAnimatedTexture::Get(AddAssetOptions(name, "slow,alpha,proxyload,keepsurface"), false)) {
        m_data.animatedSources.push_back(animated);
        m_data.totalUnits += animated->IsLoaded() ? 1 : 2;
        return;
    }
    if (auto texture = TTexture::Get(AddAssetOptions(name, "slow,proxyload"))) {
        m_data.plainSources.push_back(texture);
        m_data.totalUnits += texture->IsLoaded() ? 1 : 2;
    }
}

void TTextureAtlas::Start(bool now) {
    if (m_data.started) return;
    m_data.started = true;
    if (now) {
        for (const TTexturePtr& t : m_data.plainSources)
            if (!t->IsLoaded()) t->LoadNow();
        for (const TAnimatedTexturePtr& a : m_data.animatedSources) a->EnsureLoaded();
    }
    Load(now);
}

}  // namespace TR50
