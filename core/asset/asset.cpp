// TAsset's base behaviour, its hand-over to the asset manager's loader, and
// the asset-name option operations.
#include "core/asset/asset.h"

#include <string>
#include <string_view>

#include "core/asset/assetmanager.h"
#include "core/base/log.h"

namespace TR50 {

void TAsset::ClassId() {}

const char* TAsset::GetClassName() const
{
    return "TAsset";
}

bool TAsset::IsKindOf(TAssetClassId id) const
{
    return id == &TAsset::ClassId;
}

bool TAsset::IsA(TAssetClassId id) const
{
    return IsKindOf(id);
}

void TAsset::ReleaseResources() {}

void TAsset::RestoreResources() {}

bool TAsset::DoLoad()
{
    return false;
}

TAssetPtr TAsset::FindSubAsset(const str&)
{
    return nullptr;
}

void TAsset::Load(bool now)
{
    TAssetPtr self = weak_from_this().lock();
    if (!self) {
        DebugOut(StrPrintf("TAsset::Load: %s[%p] is not held by a shared reference; not loaded",
                           GetClassName(), static_cast<void*>(this)));
        return;
    }
    // A queued request asks for a load of its own (a reset's restore, a
    // reload): it is counted, so that a load in hand right now does not
    // serve it. A load requested now shares a load in hand instead.
    if (!now)
        m_loadRequests.fetch_add(1, std::memory_order_acq_rel);
    SetLoadState(kNotLoaded);
    if (TAssetManager* manager = TAssetManager::Instance())
        manager->Load(self, now);
    else
        RunAssetLoad(*self);
}

void RunAssetLoad(TAsset& asset)
{
    RunAssetLoad(asset, nullptr);
}

void RunAssetLoad(TAsset& asset, const std::function<bool(bool loaded)>& stands)
{
    // Loads run one at a time for an asset (the loader's rule), so only a
    // request can change the count between these two reads.
    const uint32_t requests = asset.m_loadRequests.load(std::memory_order_acquire);
    if (requests != asset.m_servedRequests.load(std::memory_order_acquire)) {
        asset.m_servedRequests.store(requests, std::memory_order_release);
        asset.SetLoadState(TAsset::kNotLoaded);
    }
    if (asset.GetLoadState() == TAsset::kNotLoaded) {
        asset.m_keepNotLoaded.store(false, std::memory_order_relaxed);
        asset.m_loadRuns.fetch_add(1, std::memory_order_acq_rel);
        const bool loaded = asset.DoLoad();
        if (stands && !stands(loaded)) {
            asset.m_keepNotLoaded.store(false, std::memory_order_relaxed);
            return;
        }
        if (loaded) {
            asset.SetLoadState(TAsset::kLoaded);
            return;
        }
        if (asset.m_keepNotLoaded.exchange(false, std::memory_order_acq_rel) &&
            asset.GetLoadState() == TAsset::kNotLoaded)
            return;
    }
    if (asset.GetLoadState() != TAsset::kLoaded)
        asset.SetLoadState(TAsset::kFailed);
}

// ---------------------------------------------------------------------------
// Asset-name options. The separators are ASCII, so the byte view of the
// UTF-8 text is split directly.

namespace {

std::string_view OptionText(std::string_view name)
{
    size_t q = name.find('?');
    return q == std::string_view::npos ? std::string_view() : name.substr(q + 1);
}

// Splits text at "," and "?" from its first character on, inserting every
// piece; a separator at the very end adds no empty piece.
void SplitOptions(std::string_view text, TAssetOptions& options)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(",?", start);
        if (end == std::string_view::npos)
            end = text.size();
        options.insert(StrFromBytes(text.substr(start, end - start)));
        start = end + 1;
    }
}

}  // namespace

str StripAssetOptions(const str& name)
{
    std::string_view v = ByteView(name);
    size_t q = v.find('?');
    return q == std::string_view::npos ? name : StrFromBytes(v.substr(0, q));
}

void ParseAssetOptions(const str& name, TAssetOptions& options)
{
    std::string_view v = ByteView(name);
    if (v.find('?') == std::string_view::npos)
        return;
    SplitOptions(OptionText(v), options);
}

str JoinAssetOptions(const TAssetOptions& options)
{
    if (options.empty())
        return str();
    std::string text = "?";
    bool first = true;
    for (const str& option : options) {
        if (!first)
            text += ',';
        first = false;
        text.append(option.c_str(), static_cast<size_t>(option.ByteLength()));
    }
    return StrFromBytes(text);
}

str AddAssetOptions(const str& name, const str& options)
{
    TAssetOptions set;
    ParseAssetOptions(name, set);
    SplitOptions(ByteView(options), set);
    return StripAssetOptions(name) + JoinAssetOptions(set);
}

str RemoveAssetOptions(const str& name, const str& options)
{
    TAssetOptions set;
    ParseAssetOptions(name, set);
    TAssetOptions removed;
    SplitOptions(ByteView(options), removed);
    for (const str& option : removed)
        set.erase(option);
    return StripAssetOptions(name) + JoinAssetOptions(set);
}

str GetAssetOptionText(const str& name)
{
    return StrFromBytes(OptionText(ByteView(name)));
}

bool HasAssetOption(const str& name, const char* word)
{
    if (!word)
        return false;
    return OptionText(ByteView(name)).find(word) != std::string_view::npos;
}

bool GetAssetOptionValue(const str& name, const char* key, str& value)
{
    if (!key)
        return false;
    std::string_view text = OptionText(ByteView(name));
    size_t at = text.find(key);
    if (at == std::string_view::npos)
        return false;
    size_t begin = at + std::string_view(key).size();
    size_t end = text.find_first_of(",?", begin);
    if (end == std::string_view::npos)
        end = text.size();
    value = StrFromBytes(text.substr(begin, end - begin));
    return true;
}

int GetAssetOptionInt(const str& name, const char* key, int fallback)
{
    if (!key)
        return fallback;
    std::string_view text = OptionText(ByteView(name));
    size_t at = text.find(key);
    if (at == std::string_view::npos)
        return fallback;
    long long value = 0;
    for (size_t i = at + std::string_view(key).size(); i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > 0x7fffffff)
            return 0x7fffffff;
    }
    return static_cast<int>(value);
}

}  // namespace TR50
