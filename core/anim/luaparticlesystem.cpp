// The Lua particle system: set-up and reset of its script state, the
// particle storage, the runner of the creation and update programs, and the
// process-wide state all systems share (the random generator, the shared
// script under "lpsonescript", the system numbers).
#include "core/anim/luaparticlesystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <lua.hpp>

#include "core/anim/particlearray.h"
#include "core/anim/particlenodes.h"
#include "core/anim/particlerenderer.h"
#include "core/anim/wrap_luaparticlesystem.h"
#include "core/asset/assetmanager.h"
#include "core/base/guid.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/file/file.h"
#include "core/render/texture.h"
#include "core/script/luawrappers.h"
#include "core/script/script.h"

namespace TR50 {

// core/scripts/particles.lua, compiled into the program.
extern const char kLuaChunk_particles[];
extern const unsigned kLuaChunkSize_particles;

namespace {

// What every particle system in the process shares. The script belongs to its users as a group:
// scriptUsers counts the systems that joined it, and ReleaseScript deletes it with the last one.
// Serials start at 1 and only climb, so the serial of a destroyed system finds nothing in
// bySerial.
struct SharedState {
    std::unique_ptr<TRandom> random;
    int liveSystems = 0;
    TScript* script = nullptr;
    int scriptUsers = 0;
    int nextSystemNumber = 0;
    uint64_t nextSerial = 1;
    std::unordered_map<uint64_t, TLuaParticleSystem*> bySerial;
};

SharedState& Shared()
{
    // Built on the first call, so a system made during static initialisation already finds it
    // ready.
    static SharedState state;
    return state;
}

// The key is made once: every update asks.
bool SharedScripts()
{
    static const str kKey("lpsonescript");
    // Read afresh on each call, so the answer may change while systems live; ReleaseScript
    // therefore compares script pointers instead of asking here.
    return TSettings::GetBool(kKey);
}

// Loads and runs a chunk in protected mode; a failure is logged with the
// chunk's name.
void RunBuiltIn(TScript& script, const char* bytes, size_t size, const char* name)
{
    lua_State* L = script.GetLuaState();
    const int top = lua_gettop(L);
    int status = luaL_loadbuffer(L, bytes, size, name);
    if (status == 0)
        status = lua_pcall(L, 0, 0, 0);
    // Load and run errors both leave their message on top of the stack, so it is read before
    // lua_settop drops it.
    if (status != 0) {
        const char* text = lua_tostring(L, -1);
        DebugOut(StrFormat("Lua Error: %s\n\twhen running %s", text ? text : "(not a string)", name));
    }
    lua_settop(L, top);
}

}  // namespace

// The order matters: the generator, the serial and the system number are in place before Reset,
// which registers this system's functions and runs scripts that may use them.
TLuaParticleSystem::TLuaParticleSystem(TParticleRenderer* renderer) : m_renderer(renderer)
{
    if (m_renderer == nullptr) {
        m_renderer = new T2dParticleRenderer();
        m_ownsRenderer = true;
    }
    m_collection = std::make_unique<TParticleCollection>();
    SharedState& shared = Shared();
    if (!shared.random) {
        // Every run of the program draws different particles.
        shared.random = std::make_unique<TRandom>();
        // A GUID supplies the four seed words. Systems made while another is alive go on with the
        // same sequence; only the first one seeds.
        const TGuid guid = NewGuid();
        shared.random->SeedArray(guid.words, 4);
    }
    ++shared.liveSystems;
    m_serial = shared.nextSerial++;
    shared.bySerial[m_serial] = this;
    if (SharedScripts())
        m_systemNumber = shared.nextSystemNumber++;
    Reset();
}

// The serial goes first, so FromSerial no longer finds this system while its script state is being
// released.
TLuaParticleSystem::~TLuaParticleSystem()
{
    SharedState& shared = Shared();
    shared.bySerial.erase(m_serial);
    if (--shared.liveSystems == 0)
        shared.random.reset();
    ReleaseScript(true);
    m_collection.reset();
    m_particleArray.reset();
    if (m_ownsRenderer)
        delete m_renderer;
}

// Gives up this system's hold on its script, private or shared, and leaves m_script null. With
// forgetUpdate a system leaving a shared script that others still use also clears its own update
// function: number 3 runs "Update3=nil", and the collection then frees what only that function
// held.
void TLuaParticleSystem::ReleaseScript(bool forgetUpdate)
{
    SharedState& shared = Shared();
    if (m_script != nullptr && m_script == shared.script) {
        if (--shared.scriptUsers <= 0) {
            delete shared.script;
            shared.script = nullptr;
            shared.scriptUsers = 0;
        } else if (forgetUpdate) {
            m_script->DoLuaString(StrFormat("Update%d=nil", m_systemNumber));
            CollectGarbage(m_script->GetLuaState());
        }
    } else {
        // A private script has this system as its sole owner; on the first Reset there is none yet
        // and the delete does nothing.
        delete m_script;
    }
    m_script = nullptr;
}

// Lets a holder keep a number in place of a pointer: once the system is destroyed the lookup gives
// null.
TLuaParticleSystem* TLuaParticleSystem::FromSerial(uint64_t serial)
{
    const auto& map = Shared().bySerial;
    const auto it = map.find(serial);
    return it != map.end() ? it->second : nullptr;
}

// Null while no system is alive, since the last destructor frees the generator.
TRandom* TLuaParticleSystem::GetSharedRandom() { return Shared().random.get(); }
int TLuaParticleSystem::GetLiveSystems() { return Shared().liveSystems; }

// Needs no null check: the constructor makes the generator, and it stays until the live count
// falls to 0, which cannot happen while this system exists.
TRandom& TLuaParticleSystem::GetRandom() { return *Shared().random; }

// Positions count from 0 while the indexes from RegisterFunction count down from -1, so index -1
// is position 0 and index -3 is position 2.
TParticleFunction* TLuaParticleSystem::GetRegisteredFunction(int pos) const
{
    return pos >= 0 && pos < int(m_functions.size()) ? m_functions[size_t(pos)] : nullptr;
}

// Takes the system back to an empty state, then gives it a script with the natives and the
// renderer's members registered. Programs, functions and widths are cleared first because the
// registrations below fill them again. The collection is cleared before the array its blocks lie
// in is freed.
void TLuaParticleSystem::Reset()
{
    m_poolIndex = 0;
    m_pendingProgram.clear();
    m_animProgram.clear();
    m_initProgram.clear();
    m_animRun.Clear();
    m_initRun.Clear();
    m_animArrayStale = true;
    ForgetPending();
    m_functions.clear();
    m_memberWidths.clear();
    m_collection->Clear();
    m_particleArray.reset();

    SharedState& shared = Shared();
    const bool sharing = SharedScripts();
    bool fresh = false;
    if (sharing && shared.script != nullptr) {
        // A system already on the shared script is not counted again, so repeated resets keep
        // scriptUsers equal to the number of systems using it.
        if (m_script != shared.script) {
            delete m_script;
            ++shared.scriptUsers;
            m_script = shared.script;
        }
    } else {
        ReleaseScript(false);  // sharing may have been switched off since this system joined
        BuildScript();
        if (sharing) {
            ++shared.scriptUsers;
            shared.script = m_script;
        }
        // particles.lua runs once for each new script state, after the natives are registered; a
        // system that joins an existing shared state finds its definitions there.
        fresh = true;
    }

    RegisterParticleTypes(*this);
    lua_State* L = m_script->GetLuaState();
    RegisterParticleSystemFunctions(L, *this);
    if (fresh)
        RunBuiltIn(*m_script, kLuaChunk_particles, kLuaChunkSize_particles, "particles.lua");

    // The renderer's members come first.
    m_particleSize = 0;
    // Offsets start again at 0 here because CreateParticles copies the renderer's default particle
    // over the first floats of each block. A script member allocated before these would take their
    // places.
    const char* init = m_renderer->GetInitScript();
    RunBuiltIn(*m_script, init, std::strlen(init), "TLuaParticleSystem ParticleRenderer init string");
}

// Overwrites m_script without freeing it, so the caller must have released the old one, as Reset
// does.
void TLuaParticleSystem::BuildScript()
{
    m_script = new TScript();
    lua_State* L = m_script->GetLuaState();
    LuaOpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    if (TSettings::GetBool("nojit"))
        DisableLuaJit(L);
    lua_newtable(L);
    LuaRawSetGlobal(L, "ParticleMemberMT");
    RegisterParticleRandomFunctions(L);
}

// The argument is a script path when it contains ".lua", otherwise Lua source run as it stands.
// False means the file is missing or could not be loaded; an error raised while the code runs is
// only logged, and the result is still true.
bool TLuaParticleSystem::Init(const str& name)
{
    m_creationAccumulator = 0.0f;
    // A shared state's functions act on the system set up last; the script
    // being run now belongs to this one.
    if (SharedScripts() && m_script == Shared().script)
        RegisterParticleSystemFunctions(m_script->GetLuaState(), *this);
    if (name.Find(".lua") >= 0) {
        if (!TFileSystem::FileExists(name))
            return false;
        // The folder keeps its slash: "ui/spark.lua" gives "ui/" and the search path "ui/?;fx/?".
        // A name without a slash gives an empty folder.
        const int slash = name.FindChar('/', str::kBackwards);
        m_folder = slash >= 0 ? name.Mid(0, slash + 1) : str();
        m_searchPath = m_folder + "?;fx/?";
        str error;
        std::shared_ptr<TScriptCode> code = LoadScriptCode(name, m_searchPath, &error);
        if (!code) {
            DebugOut(StrFormat("Particle script %s: %s", name, error));
            return false;
        }
        m_code = code;
        RunCode(*code, name);
    } else {
        m_script->DoLuaString(name);
    }
    // In a shared state the next script overwrites the global Update, so this one is kept under
    // the system's own number: system 2 runs "Update2=Update", and Update later calls Update2.
    if (SharedScripts())
        m_script->DoLuaString(StrFormat("Update%d=Update", m_systemNumber));
    m_done = false;
    return true;
}

void TLuaParticleSystem::RunCode(const TScriptCode& code, const str& name)
{
    lua_State* L = m_script->GetLuaState();
    const int top = lua_gettop(L);
    // The file name is passed as the chunk name, so Lua's messages can say which script failed.
    int status = luaL_loadbuffer(L, code.GetBytes(), size_t(code.GetSize()), name.c_str());
    if (status == 0)
        status = m_script->RunFunction(0, 0);
    if (status != 0)
        DebugOut(StrFormat("Lua Error: %s\n\twhen running %s", LuaErrorText(L, -1), name));
    lua_settop(L, top);
}

// Runs the script's update function first and the particle program second, so changes made by the
// script already count in this step. A failing script does not stop the particles.
void TLuaParticleSystem::Update(int32_t ms)
{
    const float seconds = float(ms) / 1000.0f;
    const bool shared = SharedScripts();
    if (shared)
        BindParticleUpdateFunctions(m_script->GetLuaState(), *this);
    // The script's Update gets the seconds as the call text "Update(%f)"
    // would give them (six decimals), called directly: compiling that text
    // every frame took time and memory.
    char name[32];
    char call[96];
    if (shared)
        std::snprintf(name, sizeof name, "Update%d", int(m_systemNumber));
    else
        std::snprintf(name, sizeof name, "Update");
    // For 16 ms this gives "Update(0.016000);". The text supplies the rounded number below and
    // also serves the log and the fallback call.
    std::snprintf(call, sizeof call, "%s(%f);", name, double(seconds));
    lua_State* L = m_script->GetLuaState();
    const int top = lua_gettop(L);
    LuaRawLookupGlobal(L, name);
    if (lua_isfunction(L, -1)) {
        // Parsing starts after the bracket and stops at the closing one, so Lua receives 0.016 and
        // not the longer float value.
        lua_pushnumber(L, std::strtod(std::strchr(call, '(') + 1, nullptr));
        if (m_script->RunFunction(1, 0) != 0) {
            // Any error value is logged: a table or a nil described by its
            // kind.
            const str message = StrFormat("Lua Error: %s\n\twhen running", LuaErrorText(L, -1));
            DebugOut(StrFormat("DoLuaString %s %s", call, message));
            // A script may define LuaErrorMessage to receive the message too. It is called
            // protected, so an error inside the handler does not escape from here.
            LuaRawLookupGlobal(L, "LuaErrorMessage");
            if (!lua_isnil(L, -1)) {
                LuaPushStr(L, message);
                m_script->CallProtected(1, 0);
            }
        }
        lua_settop(L, top);
    } else {
        // No function: the text call reports it as it always did.
        lua_settop(L, top);
        m_script->DoLuaString(call);
    }
    EvaluateParticles(ms);
}

void TLuaParticleSystem::Draw(const TVec3& origin)
{
    if (m_collection->liveCount > 0)
        m_renderer->Render(origin, opacity, m_collection->liveList, m_collection->maxParticles);
}

// Indexes run -1, -2, -3 in order of registration; the sign keeps them apart from members, whose
// offsets in Allocate start at 0. The function becomes a script global through a handle carrying
// its index and its width without arguments. A result of 0 means nothing was registered.
int TLuaParticleSystem::RegisterFunction(const str& name, TParticleFunction* function)
{
    if (function == nullptr || int(m_functions.size()) >= kMaxRegisteredFunctions)
        return 0;
    m_functions.push_back(function);
    const int16_t index = int16_t(-int(m_functions.size()));
    const uint8_t width = function->GetWidth(0, nullptr);
    lua_State* L = m_script->GetLuaState();
    PushParticleMemberHandle(L, index, width);
    LuaRawSetGlobal(L, name.c_str());
    function->name = name;
    return index;
}

void TLuaParticleSystem::RunProgram(const TParticleRunList& program, TParticleStack& view,
                                    TParticleStackFrame& frame)
{
    // The caller reuses one frame for all particles, so whatever an earlier program left on the
    // stack is dropped here.
    frame.base = 0;
    frame.top = 0;
    TParticleFunction* const* nodes = program.nodes.data();
    const uint8_t* argCounts = program.argCounts.data();
    const uint8_t* kinds = program.kinds.data();
    const size_t n = program.nodes.size();
    for (size_t i = 0; i < n; ++i) {
        // An instruction that wants more operands than the stack holds, or
        // a node whose operands do not fit, ends this particle's program.
        if (!frame.SetArgs(argCounts[i]))
            break;
        TParticleFunction* node = nodes[i];
        bool ok;
        // The commonest kinds are called by their exact class, which avoids a virtual call for
        // each node and particle. The casts are unchecked, so kinds[i] must match the real type of
        // nodes[i].
        switch (kinds[i]) {
        case TParticleRunList::kPushFloat:
            ok = static_cast<FPush<float>*>(node)->FPush<float>::Evaluate(view, frame);
            break;
        case TParticleRunList::kPushVec2:
            ok = static_cast<FPush<TVec2>*>(node)->FPush<TVec2>::Evaluate(view, frame);
            break;
        case TParticleRunList::kPushVec4:
            ok = static_cast<FPush<TVec4>*>(node)->FPush<TVec4>::Evaluate(view, frame);
            break;
        case TParticleRunList::kMember:
            ok = static_cast<FGetParticleParam*>(node)->PushMember(view, frame);
            break;
        default:
            ok = node->Evaluate(view, frame);
            break;
        }
        if (!ok)
            break;
        // The next instruction counts its operands from where this node left base.
        frame.top = frame.base;
    }
}

// Advances the live particles by one step, either in batches through the array form or one by one
// through RunProgram. Both must release the same particles in the same order, because that order
// decides how blocks return to the pool.
void TLuaParticleSystem::EvaluateParticles(int32_t ms)
{
    TParticleCollection& collection = *m_collection;
    m_ranArrayForm = false;
    if (collection.liveCount <= 0 || m_animProgram.empty())
        return;
    TParticleCollection::List::Storage& live = collection.liveList.GetStorage();
    if (m_arrayPrograms) {
        // Reset and Allocate mark the array form stale, since a new member changes the block
        // layout. It is rebuilt at the next update, not at each change.
        if (m_animArrayStale) {
            if (!m_animArray)
                m_animArray = std::make_unique<TParticleArrayProgram>();
            // The widths add up to the floats a block uses: members of 2, 2 and 4 make 8.
            int floats = 0;
            for (const uint8_t w : m_memberWidths)
                floats += w;
            m_animArray->Build(m_animRun, floats);
            m_animArrayStale = false;
        }
        // A program that has no usable array form falls through to the runner below.
        if (m_animArray->Usable()) {
            // Batches in list order; the expired ones of a batch leave in
            // that order too, as the runner removes them one by one.
            float* batch[TParticleArrayProgram::kBatch];
            uint8_t keep[TParticleArrayProgram::kBatch];
            auto it = live.begin();
            while (it != live.end()) {
                auto first = it;
                int count = 0;
                for (; it != live.end() && count < TParticleArrayProgram::kBatch; ++it)
                    batch[count++] = *it;
                m_animArray->Run(batch, count, uint32_t(ms), keep);
                // By now "it" stands past the batch, and it must stay valid while Release takes
                // out earlier entries. With keep 1, 0, 1 for a, b, c: step past a, release b and
                // land on c, step past c, which is where "it" stands.
                for (int i = 0; i < count; ++i)
                    first = keep[i] ? std::next(first) : collection.Release(first);
            }
            m_ranArrayForm = true;
            return;
        }
    }
    TParticleValueStack stack;
    TParticleStackFrame frame;
    frame.system = this;
    frame.stack = &stack;
    TParticleStack view = MakeParticleView(nullptr, m_memberWidths.data(), int(m_memberWidths.size()));
    view.elapsedMs = uint32_t(ms);
    auto it = live.begin();
    while (it != live.end()) {
        view.values = *it;
        // Set again for each particle, as a node of the previous program may have cleared it.
        // Release happens only after the program has ended.
        view.keep = true;
        RunProgram(m_animRun, view, frame);
        it = view.keep ? std::next(it) : collection.Release(it);
    }
}

void TLuaParticleSystem::CreateParticles(float n)
{
    TParticleCollection& collection = *m_collection;
    if (collection.maxParticles <= 0)
        return;
    // A NaN or infinite count, or one far outside what a system can hold,
    // would stop spawning for good (the accumulator never climbs back from
    // a huge negative count): such counts are ignored.
    if (!std::isfinite(n) || n < -float(kMaxParticles) || n > float(kMaxParticles)) {
        DebugOut(StrFormat("CreateParticles: count %g is outside -%d..%d; ignored", double(n), kMaxParticles,
                           kMaxParticles));
        return;
    }
    // Negative counts within the range hold spawning back, at most by this
    // system's own worth of particles.
    m_creationAccumulator = std::max(m_creationAccumulator + n, -float(collection.maxParticles));
    TParticleValueStack stack;
    TParticleStackFrame frame;
    frame.system = this;
    frame.stack = &stack;
    TParticleStack view = MakeParticleView(nullptr, m_memberWidths.data(), int(m_memberWidths.size()));
    view.elapsedMs = 0;
    // The stride is in bytes: 32 means 8 floats. The defaults are cut to that length so that the
    // copy stays inside the block.
    const int floats = collection.stride / int(sizeof(float));
    const int defaults = std::min(m_renderer->GetParticleSize(), floats);
    while (m_creationAccumulator > 0.0f) {
        m_creationAccumulator -= 1.0f;
        if (collection.freeList.IsEmpty() || collection.freeList.Front() == nullptr) {
            // With the pool used up the remaining count is dropped; otherwise it would burst out
            // as soon as blocks came free.
            m_creationAccumulator = 0.0f;
            break;
        }
        float* block = collection.freeList.Front();
        // A reused block still holds its last particle's values, so it is zeroed before the
        // defaults and the creation program write to it. Create is called only once the block is
        // filled in.
        std::fill(block, block + floats, 0.0f);
        std::copy(m_renderer->GetDefaultParticle(), m_renderer->GetDefaultParticle() + defaults, block);
        view.values = block;
        view.keep = true;
        RunProgram(m_initRun, view, frame);
        collection.Create();
    }
}

// Replaces the whole pool, so live particles are lost.
void TLuaParticleSystem::MakeStorage(int count)
{
    // Blocks hold at least the renderer's floats, which it reads for every
    // particle whatever the script allocated.
    const int floats = std::max(int(m_particleSize), m_renderer->GetParticleSize());
    m_collection->Clear();
    // The extra float keeps the array non-empty for a count of 0; 10 particles of 8 floats take
    // 81. The collection was cleared first because its lists point into the old array.
    m_particleArray.reset(new float[size_t(count) * size_t(floats) + 1]());
    m_collection->Reset(count, floats, m_particleArray.get());
}

void TLuaParticleSystem::SetNumParticles(int n)
{
    if (n < 0 || n > kMaxParticles) {
        const int clamped = std::clamp(n, 0, kMaxParticles);
        DebugOut(StrFormat("SetNumParticles: %d particles asked, %d made", n, clamped));
        n = clamped;
    }
    MakeStorage(n);
}

// Reserves the next floats of a particle for a member: with 4 in use, a width of 2 gets index 4
// and the size becomes 6. A refusal changes nothing. If storage exists it is remade, which drops
// the live particles.
bool TLuaParticleSystem::Allocate(int width, int16_t& index, uint8_t& memberWidth)
{
    const uint8_t w = uint8_t(width & 0xFF);
    // Added up as int, before the sum is narrowed to the 8-bit size; kMaxParticleFloats must
    // therefore stay within 255.
    if (int(m_particleSize) + w > kMaxParticleFloats) {
        Alert(StrFormat("Allocate: a particle holds at most %d floats (%d in use, %d asked)", kMaxParticleFloats,
                        int(m_particleSize), int(w)));
        return false;
    }
    if (int(m_memberWidths.size()) >= kMaxMembers) {
        Alert(StrFormat("Allocate: a particle holds at most %d members", kMaxMembers));
        return false;
    }
    index = int16_t(m_particleSize);
    memberWidth = w;
    m_particleSize = uint8_t(m_particleSize + w);
    m_memberWidths.push_back(w);
    m_animArrayStale = true;
    // Storage made before this member is remade at the new size, so that no
    // block keeps a stride that does not fit.
    if (m_collection->maxParticles > 0)
        MakeStorage(m_collection->maxParticles);
    return true;
}

// Tries assets the manager already knows before loading, each time by plain name and then below
// the script's folder: with "ui/" and "dot.png" that is "dot.png", then "ui/dot.png". If all four
// fail the renderer is left as it was.
void TLuaParticleSystem::SetTexture(const str& name)
{
    TAssetManager* manager = TAssetManager::Instance();
    if (manager == nullptr)
        return;
    auto usable = [](const TAssetPtr& asset) {
        if (!asset)
            return false;
        // A found asset may not be loaded yet; loading it now settles whether it failed before the
        // next candidate is tried.
        if (asset->GetLoadState() == TAsset::kNotLoaded)
            asset->LoadNow();
        return asset->GetLoadState() != TAsset::kFailed;
    };
    TAssetPtr asset = manager->FindAsset(name);
    if (!usable(asset))
        asset = manager->FindAsset(m_folder + name);
    if (!usable(asset))
        asset = manager->LoadAsset(name, false, true);
    if (!usable(asset))
        asset = manager->LoadAsset(m_folder + name, false, true);
    if (!usable(asset))
        return;
    if (TTexturePtr texture = AssetCast<TTexture>(asset))
        m_renderer->SetTexture(texture);
}

void TLuaParticleSystem::SetRendererOption(const str& name, const float values[4])
{
    m_renderer->SetOption(name, values);
}

void TLuaParticleSystem::Alert(const str& message)
{
    // Without a script there is no state to report through, and the message is dropped.
    if (m_script != nullptr)
        AlertParticleScript(m_script->GetLuaState(), message);
}

}  // namespace TR50
