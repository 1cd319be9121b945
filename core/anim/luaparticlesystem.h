// TLuaParticleSystem: a particle effect described by a Lua particle script.
// The script allocates particle members, declares in expressions how a new
// particle starts and how every particle changes per frame (compiled into
// flat programs of particle-function nodes), sizes the storage, picks the
// texture and blend mode, and defines Update, which spawns particles and
// says when the effect is done. The system runs the programs over the
// particles of its collection and draws them through its renderer.
//
// Bounds a script cannot pass: a particle holds at most 255 floats in at most
// 255 members; a system holds at most 16,384 particles (SetNumParticles
// clamps); an expression statement needs at most 255 value-stack entries and
// is nested at most 255 deep; one node takes at most 255 operands; a program
// holds at most kMaxProgramLength instructions. Programs run on the bounded
// value stack of particlefunction.h, so nothing a script does reads or writes
// outside the stack, the particle's floats or the registered functions.
//
// With the setting "lpsonescript" every system shares one Lua state; each
// system's Update then lives on as the global "Update<n>".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/anim/particlecollection.h"
#include "core/anim/particlefunction.h"
#include "core/base/str.h"
#include "core/base/vector.h"

struct lua_State;

namespace TR50 {

class TParticleArrayProgram;
class TParticleRenderer;
class TRandom;
class TScript;
class TScriptCode;

// One instruction of a particle program: a node and its operand count. The
// operand widths matter only while the instruction is compiled: up to three
// are kept inline, more in the system's byte pool.
struct TParticleInstruction {
    std::shared_ptr<TParticleFunction> node;
    uint8_t* argWidths = nullptr;  // the pool's widths for more than three operands
    uint8_t widths[3] = {};
    uint8_t argCount = 0;

    const uint8_t* Widths() const { return argCount <= 3 ? widths : argWidths; }
};
using TParticleProgram = std::vector<TParticleInstruction>;

// What the runner walks: a program's nodes and operand counts side by side,
// with an "assign" of constant base and size folded into one step.
struct TParticleRunList {
    // How the runner calls a node: the constant pushes and the member reads
    // (the most common nodes) directly, the rest through Evaluate.
    enum TKind : uint8_t { kEvaluate, kPushFloat, kPushVec2, kPushVec4, kMember };

    std::vector<TParticleFunction*> nodes;
    std::vector<uint8_t> argCounts;
    std::vector<uint8_t> kinds;
    std::vector<std::unique_ptr<TParticleFunction>> folded;

    void Build(const TParticleProgram& program);
    void Clear();
};

class TLuaParticleSystem : public TParticleFunctionHost {
public:
    static constexpr int kMaxParticles = 16384;
    static constexpr int kMaxParticleFloats = 255;
    static constexpr int kMaxMembers = 255;
    static constexpr int kMaxStatementEntries = 255;
    static constexpr int kMaxExpressionNesting = 255;
    static constexpr int kMaxProgramLength = 4096;
    static constexpr int kMaxRegisteredFunctions = 32767;

    // Uses the given renderer (the caller keeps it) or makes a 2-D renderer
    // of its own.
    explicit TLuaParticleSystem(TParticleRenderer* renderer = nullptr);
    virtual ~TLuaParticleSystem();
    TLuaParticleSystem(const TLuaParticleSystem&) = delete;
    TLuaParticleSystem& operator=(const TLuaParticleSystem&) = delete;

    // Runs a particle script: a file name containing ".lua" (searched in its
    // own folder, then in "fx/"), or else Lua source text. False for a named
    // file that is missing or does not compile; errors while the script
    // runs are logged and do not change the result.
    virtual bool Init(const str& name);
    // Calls the script's Update with the seconds, then runs the update
    // program over every live particle.
    virtual void Update(int32_t ms);
    // Draws the live particles, if any, offset by the origin.
    void Draw(const TVec3& origin);
    bool IsDone() const { return m_done; }
    TScript* GetScript() const { return m_script; }
    // Clears programs, members, storage and registrations and sets the
    // script state up again (the same one when scripts are shared).
    void Reset();

    // Publishes a node of the game's under a global name. The game keeps the
    // node alive while the system uses it. Returns the handle's (negative)
    // index; 0 when no more functions can be registered.
    int RegisterFunction(const str& name, TParticleFunction* function);

    // Runs the update program over every live particle with the time step;
    // particles whose program cleared `keep` are removed. Where it can, the
    // program runs in its array form (particlearray.h), each instruction
    // over a batch of particles, with the same results.
    void EvaluateParticles(int32_t ms);
    // Whether the update program may run in its array form (on by default;
    // off runs every particle through the runner, for comparisons).
    void SetArrayPrograms(bool on) { m_arrayPrograms = on; }
    // Whether the last EvaluateParticles ran the array form.
    bool RanArrayForm() const { return m_ranArrayForm; }
    // Adds n to the creation accumulator and creates whole particles while
    // it is above 0, running the creation program on each.
    void CreateParticles(float n);

    // --- Compiler (particlecompiler.cpp) ---
    // Enters a type name and, through the script, a Lua function of that name
    // that builds a tree of the type.
    void RegisterValueType(const str& name, TParticleFunction::TClassId create);
    // Enters an operator type (no Lua function).
    void RegisterOperatorType(const str& name, TParticleFunction::TClassId create);
    // A new node of the named type, or null after an alert.
    std::shared_ptr<TParticleFunction> CreateFunction(const str& name);
    // The Lua function "CompileParam": compiles the tree at stack index 1 of
    // L into the pending program; returns the number of Lua results.
    int CompileParam(lua_State* L);
    // Moves the pending program to the end of the creation or update
    // program; a statement that broke a bound is dropped with an alert.
    void AccumulateInitStream();
    void AccumulateAnimStream();

    // --- Script-facing operations (wrap_luaparticlesystem.cpp calls them) ---
    // Clamps n to 0..kMaxParticles (logged) and remakes the storage; every
    // live particle is dropped.
    void SetNumParticles(int n);
    // Appends a member of `width` floats (the low byte is used). False, with
    // an alert, when the particle would pass its bounds.
    bool Allocate(int width, int16_t& index, uint8_t& memberWidth);
    void SetTexture(const str& name);
    void SetRendererOption(const str& name, const float values[4]);
    void SetDone() { m_done = true; }
    // Hands the text to the script's "_ALERT" as a value.
    void Alert(const str& message);

    // --- TParticleFunctionHost ---
    TParticleFunction* GetRegisteredFunction(int pos) const override;
    TRandom& GetRandom() override;

    // --- State, for the game and for tests ---
    TParticleRenderer* GetRenderer() const { return m_renderer; }
    TParticleCollection& GetCollection() { return *m_collection; }
    int GetParticleCount() const { return m_collection->liveCount; }
    int GetParticleSize() const { return m_particleSize; }
    const std::vector<uint8_t>& GetMemberWidths() const { return m_memberWidths; }
    const TParticleProgram& GetInitProgram() const { return m_initProgram; }
    const TParticleProgram& GetAnimProgram() const { return m_animProgram; }
    const TParticleProgram& GetPendingProgram() const { return m_pendingProgram; }
    int GetSystemNumber() const { return m_systemNumber; }
    const str& GetFolder() const { return m_folder; }
    float GetCreationAccumulator() const { return m_creationAccumulator; }
    // The search path the last named script was loaded with.
    const str& GetSearchPath() const { return m_searchPath; }
    // A number that no other system of this process had; Lua closures hold
    // it to find their system (or learn that it is gone).
    uint64_t GetSerial() const { return m_serial; }
    // The live system with that serial, or null.
    static TLuaParticleSystem* FromSerial(uint64_t serial);
    // Process-wide state: the shared generator (null when no system lives)
    // and the number of live systems.
    static TRandom* GetSharedRandom();
    static int GetLiveSystems();

    float opacity = 1.0f;

private:
    void BuildScript();
    // Lets go of the script: the own one is deleted, the shared one when no
    // other system uses it (else, with forgetUpdate, "Update<n>" is cleared).
    void ReleaseScript(bool forgetUpdate);
    void MakeStorage(int count);
    static void RunProgram(const TParticleRunList& program, TParticleStack& view, TParticleStackFrame& frame);
    void Append(TParticleInstruction instruction);
    void Accumulate(TParticleProgram& target);
    void ForgetPending();
    // Runs a compiled chunk (a loaded script file) in the script.
    void RunCode(const TScriptCode& code, const str& name);

    bool m_ownsRenderer = false;
    TParticleRenderer* m_renderer = nullptr;
    std::unique_ptr<TParticleCollection> m_collection;
    TScript* m_script = nullptr;
    int32_t m_systemNumber = 0;
    std::shared_ptr<TScriptCode> m_code;
    str m_folder;
    str m_searchPath;
    std::unique_ptr<float[]> m_particleArray;
    uint8_t m_particleSize = 0;
    std::vector<uint8_t> m_memberWidths;
    std::vector<TParticleFunction*> m_functions;
    std::map<str, TParticleFunction::TClassId> m_valueTypes;
    uint8_t m_pool[1024] = {};
    uint8_t m_poolIndex = 0;
    TParticleProgram m_initProgram;
    TParticleProgram m_animProgram;
    TParticleProgram m_pendingProgram;
    TParticleRunList m_initRun;
    TParticleRunList m_animRun;
    // The array form of m_animRun, made again at the next update after the
    // program or the particle's members change.
    std::unique_ptr<TParticleArrayProgram> m_animArray;
    bool m_animArrayStale = true;
    bool m_arrayPrograms = true;
    bool m_ranArrayForm = false;
    bool m_done = false;
    float m_creationAccumulator = 0.0f;
    uint64_t m_serial = 0;

    // The compiler's nesting and the bound the pending statement broke
    // (empty: none).
    int m_compileNesting = 0;
    str m_pendingFault;
};

}  // namespace TR50
