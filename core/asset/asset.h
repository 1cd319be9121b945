// TAsset: the base of every resource the engine loads by name and shares
// (textures, sounds, compiled scripts, animations, models, atlases), and the
// operations on asset names.
//
// Asset names have the form  file[<part>][?option,option,...]. The first "?"
// starts the option list; options are words or key=value pairs separated by
// ",". The option helpers below take such lists apart and put them together
// again in sorted order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "core/base/str.h"

namespace TR50 {

class TAsset;
using TAssetPtr = std::shared_ptr<TAsset>;
using TAssetWeakPtr = std::weak_ptr<TAsset>;

// The identity of an asset class: the address of the class's own static,
// empty ClassId function.
using TAssetClassId = void (*)();

// Marks a ClassId definition: kept out of line, and kept whether or not it
// is called. Each of these empty functions keeps an address of its own: the
// language requires it; gcc's identical-code folding, which could merge two
// of them, turns a function whose address may be compared into a jump to its
// twin, never into the twin's address; and the link asks for no folding (lld
// folds nothing unless told to). It reads the same to every compiler, so the
// source checks, which read the code through clang, see what each build
// compiles.
#define TR50_CLASS_ID_FUNCTION __attribute__((noinline, used))

class TAsset : public std::enable_shared_from_this<TAsset> {
public:
    // Load states.
    static constexpr int kNotLoaded = 0;
    static constexpr int kLoaded = 1;
    static constexpr int kFailed = 2;

    TAsset() = default;
    virtual ~TAsset() = default;
    TAsset(const TAsset&) = delete;
    TAsset& operator=(const TAsset&) = delete;

    static void ClassId();

    virtual const char* GetClassName() const;
    // True when id is the identity of this class or of one of its bases.
    // Each derived kind answers its own identity and asks its base.
    virtual bool IsKindOf(TAssetClassId id) const;
    virtual bool IsA(TAssetClassId id) const;

    // Kinds that hold device objects drop them here when the graphics device
    // is lost or destroyed, and rebuild them in RestoreResources after a
    // reset. Neither changes the load state.
    virtual void ReleaseResources();
    virtual void RestoreResources();
    // Reads the asset's data; true on success. Runs on the background loader
    // thread for queued loads. The base loads nothing.
    virtual bool DoLoad();

    // A container file (a model file holding meshes, cameras, ...) answers
    // the asset it holds under the sub-asset part "<name>" (angle brackets
    // included). Every other kind holds nothing.
    virtual TAssetPtr FindSubAsset(const str& part);

    // Sets the load state to 0 and hands the asset to the asset manager's
    // loader. Without now the load is queued for the background thread (a
    // request of its own: a load of the asset already in hand does not
    // serve it, see RunAssetLoad);
    // with now the call returns once DoLoad has run (state 1 or 2), unless
    // there is no graphics device any more. Without an asset manager the
    // asset loads on the calling thread. An asset that is not held by a
    // shared reference cannot be handed on: that is logged and nothing
    // happens.
    void Load(bool now);
    void LoadNow() { Load(true); }

    int GetLoadState() const { return m_loadState.load(std::memory_order_acquire); }
    // How many times a load of this asset has begun (RunAssetLoad calling
    // DoLoad): a waiter tells by it whether its request has been served,
    // also by a load that left the asset not loaded.
    uint32_t GetLoadRunCount() const { return m_loadRuns.load(std::memory_order_acquire); }
    void SetLoadState(int state) { m_loadState.store(state, std::memory_order_release); }
    bool IsLoaded() const { return GetLoadState() == kLoaded; }

protected:
    // Called by a DoLoad that fails for a reason a later load may not meet
    // (the file is missing or not yet what it should be): RunAssetLoad then
    // leaves the state at 0 rather than 2, so the asset is read again.
    void KeepNotLoaded() { m_keepNotLoaded.store(true, std::memory_order_release); }

private:
    friend void RunAssetLoad(TAsset& asset, const std::function<bool(bool loaded)>& stands);
    std::atomic<bool> m_keepNotLoaded{false};
    std::atomic<uint32_t> m_loadRuns{0};
    // Queued load requests made (Load without now) and the count the last
    // load that began had seen: a request made while a load was in hand is
    // served by a later load, although the load in hand set the state after
    // the request had set it to 0.
    std::atomic<uint32_t> m_loadRequests{0};
    std::atomic<uint32_t> m_servedRequests{0};
    // Read by waiting threads while the loader thread writes it.
    std::atomic<int> m_loadState{kNotLoaded};
};

// The same object as a shared T when its class test accepts T's identity
// (T::ClassId), else an empty reference.
template <class T>
std::shared_ptr<T> AssetCast(const TAssetPtr& asset)
{
    if (asset && asset->IsKindOf(&T::ClassId))
        return std::static_pointer_cast<T>(asset);
    return nullptr;
}

// Runs DoLoad for an asset whose state is 0 and sets the state: 1 on
// success, 2 on failure unless the asset is already loaded or its DoLoad
// asked to stay at 0 (KeepNotLoaded). An asset in state 1 or 2 is not
// loaded again, unless a queued request (Load without now) came after the
// last load began: that load was in hand when the request set the state to
// 0 and has set it since, so the state goes back to 0 and the asset loads.
// Used by the loader, and by kinds that load a sub-asset made with
// "noqueue" themselves.
void RunAssetLoad(TAsset& asset);
// The same, with the caller's word on whether the load's end stands: once
// DoLoad has run, and before the state is set, stands is asked (with
// whether DoLoad succeeded); a load that does not stand leaves the state at
// 0 (the loader loads it again), so no other thread ever sees the end of a
// load that is to be made again as the asset's state.
void RunAssetLoad(TAsset& asset, const std::function<bool(bool loaded)>& stands);

// Option operations. Options are compared case-sensitively; a set of
// options is kept in str order.
using TAssetOptions = std::set<str>;

// The name up to (not including) the first "?"; the whole name without one.
str StripAssetOptions(const str& name);
// Splits the text after the first "?" at every "," and "?" and inserts each
// piece (also an empty one between two separators) into options. A name
// without "?" adds nothing.
void ParseAssetOptions(const str& name, TAssetOptions& options);
// "" for an empty set, else "?" and the members in order joined by ",".
str JoinAssetOptions(const TAssetOptions& options);
// The name without options, then the union of its options and the given
// comma-separated list (no leading "?"), sorted, duplicates collapsed.
str AddAssetOptions(const str& name, const str& options);
// The name without options, then its options less every option in the given
// comma-separated list; no "?" when nothing is left.
str RemoveAssetOptions(const str& name, const str& options);
// The text after the first "?" (empty without one).
str GetAssetOptionText(const str& name);
// True when word occurs as a plain substring of the option text (the way
// every option reader looks for its option).
bool HasAssetOption(const str& name, const char* word);
// The value of "key=" (key given with its "="): the text behind it up to the
// next "," or "?" or the end. False when the key does not occur.
bool GetAssetOptionValue(const str& name, const char* key, str& value);
// The decimal integer behind "key=" (reading stops at the first non-digit);
// fallback when the key does not occur.
int GetAssetOptionInt(const str& name, const char* key, int fallback);

}  // namespace TR50
