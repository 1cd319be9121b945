// The particle expression compiler: the type table, "CompileParam", which
// turns a Lua value tree into postfix instructions of the pending program,
// and the accumulate steps that move a compiled statement into the creation
// or update program.
//
// A statement that breaks a bound (nested more than 255 deep, more than 255
// operands to one node, more than 255 value-stack entries, a program longer
// than kMaxProgramLength, or an error raised while its operands compile) is
// dropped whole when it is accumulated, with an "_ALERT" line naming why.
#include <algorithm>
#include <memory>
#include <typeinfo>

#include <lua.hpp>

#include "core/anim/luaparticlesystem.h"
#include "core/anim/particlenodes.h"
#include "core/anim/wrap_luaparticlesystem.h"
#include "core/base/strformat.h"
#include "core/script/script.h"

namespace TR50 {

namespace {

// Whether the node leaves a value on the stack (all but the two statements
// that only consume their operands).
bool Pushes(const TParticleFunction& node)
{
    // A class is identified by the address of its Create function. A new node type whose Evaluate
    // pushes nothing must be added here, or SimulateDepth counts an entry that never appears.
    return !node.IsKindOf(&FAssign::Create) && !node.IsKindOf(&FDebug::Create);
}

// The value-stack depth after running program from `depth`; `deepest`
// receives the largest depth on the way.
int SimulateDepth(const TParticleProgram& program, int depth, int& deepest)
{
    // The peak starts over from the entry depth, so a second run into the same variable reports
    // that run alone. From depth 0, three pushes and a three-operand assign give 1, 2, 3, 0: the
    // result is 0 and deepest is 3.
    deepest = depth;
    for (const TParticleInstruction& instruction : program) {
        // Operands come off before the result goes on, since a result replaces them. The clamp
        // keeps a node with too few operands below it from driving the depth negative, which would
        // hide a later peak.
        depth = std::max(0, depth - int(instruction.argCount)) + (Pushes(*instruction.node) ? 1 : 0);
        deepest = std::max(deepest, depth);
    }
    return depth;
}

// Treats T as a plain run of floats, so T may hold nothing else, and v must supply sizeof(T) /
// sizeof(float) of them.
template <class T>
std::shared_ptr<TParticleFunction> MakePush(const float* v)
{
    T value;
    std::copy(v, v + sizeof(T) / sizeof(float), reinterpret_cast<float*>(&value));
    return std::make_shared<FPush<T>>(value);
}

}  // namespace

// Operators get a table entry only. Values also get a Lua global, but just when the system already
// has its script, so the script must be set before this call for those globals to exist.
void RegisterParticleTypes(TLuaParticleSystem& system)
{
    static const struct {
        const char* name;
        TParticleFunction::TClassId create;
    } kOperators[] = {
        {"assign", &FAssign::Create}, {"lt", &FLt::Create},       {"le", &FLe::Create},
        {"add", &FAdd::Create},       {"unm", &FUnm::Create},     {"mul", &FMul::Create},
        {"div", &FDiv::Create},       {"sub", &FSub::Create},     {"index", &FIndex::Create},
        {"vindex", &FVIndex::Create}, {"newindex", &FNewIndex::Create},
    };
    static const struct {
        const char* name;
        TParticleFunction::TClassId create;
    } kValues[] = {
        {"fTimeScale", &FTimeScale::Create},
        {"fAge", &FAge::Create},
        {"fPick", &FPick::Create},
        {"fSelect", &FSelect::Create},
        {"fFade", &FFade::Create},
        {"fHsl", &FHSL::Create},
        {"fOpenCycle", &FOpenCycle::Create},
        {"fClosedCycle", &FClosedCycle::Create},
        {"fAlpha", &FAlpha::Create},
        {"fDebug", &FDebug::Create},
        {"fDistance", &FDistance::Create},
        {"f2dRadius", &F2dRadius::Create},
        {"f2dRotation", &F2dRotation::Create},
        {"fVec", &FVec::Create},
        {"fRange", &FRange::Create},
        {"fExpire", &FExpire::Create},
        {"fLess", &FLt::Create},
        {"fLessEqual", &FLe::Create},
    };
    for (const auto& type : kOperators)
        system.RegisterOperatorType(type.name, type.create);
    for (const auto& type : kValues)
        system.RegisterValueType(type.name, type.create);
}

void TLuaParticleSystem::RegisterOperatorType(const str& name, TParticleFunction::TClassId create)
{
    // Operators and values share one map, so a name registered twice, through either method, keeps
    // the last creator.
    m_valueTypes[name] = create;
}

void TLuaParticleSystem::RegisterValueType(const str& name, TParticleFunction::TClassId create)
{
    m_valueTypes[name] = create;
    // The name is pasted into Lua source, so it must be a plain Lua identifier. For fAge the chunk
    // is: function fAge(...) return CreateValue('fAge',{...}); end
    if (m_script != nullptr)
        m_script->DoLuaString(StrFormat("function %s(...) return CreateValue('%s',{...}); end", name, name));
}

std::shared_ptr<TParticleFunction> TLuaParticleSystem::CreateFunction(const str& name)
{
    const auto it = m_valueTypes.find(name);
    TParticleFunction* node = it != m_valueTypes.end() ? it->second() : nullptr;
    if (node == nullptr) {
        Alert(StrFormat("Type not found: %s", name));
        return nullptr;
    }
    // The shared_ptr will delete the node, so a creator must return a new object on every call.
    return std::shared_ptr<TParticleFunction>(node);
}

void TLuaParticleSystem::Append(TParticleInstruction instruction)
{
    // A full program records a fault because what is left would lack its tail; Accumulate then
    // refuses the whole statement. An earlier fault is kept, so the alert names the first cause.
    if (int(m_pendingProgram.size()) >= kMaxProgramLength) {
        if (m_pendingFault.IsEmpty())
            m_pendingFault = StrFormat("a program holds at most %d instructions", kMaxProgramLength);
        return;
    }
    m_pendingProgram.push_back(std::move(instruction));
}

void TLuaParticleSystem::ForgetPending()
{
    // These are reset together, after acceptance and refusal alike, so that no instruction or
    // fault of one statement carries over into the next.
    m_pendingProgram.clear();
    m_compileNesting = 0;
    m_pendingFault = str();
}

void TLuaParticleSystem::Accumulate(TParticleProgram& target)
{
    // The checks finish before target is touched, so a refused statement leaves the target program
    // as it was.
    str fault = m_pendingFault;
    if (fault.IsEmpty() && target.size() + m_pendingProgram.size() > size_t(kMaxProgramLength))
        fault = StrFormat("a program holds at most %d instructions", kMaxProgramLength);
    if (fault.IsEmpty()) {
        int deepest = 0;
        // Values left over from earlier statements count against this one, so it is measured from
        // the target's final depth. If the target ends with 2 entries and the statement itself
        // needs 4, deepest is 6.
        const int start = SimulateDepth(target, 0, deepest);
        SimulateDepth(m_pendingProgram, start, deepest);
        if (deepest > kMaxStatementEntries)
            fault = StrFormat("it needs more than %d value-stack entries", kMaxStatementEntries);
    }
    if (!fault.IsEmpty()) {
        Alert(StrFormat("Particle statement dropped: %s", fault));
        ForgetPending();
        return;
    }
    target.insert(target.end(), std::make_move_iterator(m_pendingProgram.begin()),
                  std::make_move_iterator(m_pendingProgram.end()));
    ForgetPending();
}

void TLuaParticleSystem::AccumulateInitStream()
{
    Accumulate(m_initProgram);
    // Rebuilt so that the run list includes the new instructions; after a refused statement it
    // yields the same steps again.
    m_initRun.Build(m_initProgram);
}

void TLuaParticleSystem::AccumulateAnimStream()
{
    Accumulate(m_animProgram);
    m_animRun.Build(m_animProgram);
    m_animArrayStale = true;
}

void TParticleRunList::Clear()
{
    nodes.clear();
    argCounts.clear();
    kinds.clear();
    folded.clear();
}

// Fills nodes, argCounts and kinds in parallel, one entry per step. The node pointers are borrowed
// from the program, apart from folded steps, which this list owns, so the program's nodes must
// live as long as the list is used.
void TParticleRunList::Build(const TParticleProgram& program)
{
    Clear();
    nodes.reserve(program.size());
    argCounts.reserve(program.size());
    kinds.reserve(program.size());
    const size_t n = program.size();
    for (size_t i = 0; i < n; ++i) {
        // push constant, push constant, assign of three operands: the
        // folded step runs all three, so it takes no operands of its own.
        const auto* third = i + 2 < n ? program[i + 2].node.get() : nullptr;
        // The value to assign stays a step of its own and must already be on the stack when the
        // folded step runs. The instructions value, push 4, push 3, assign thus become two steps.
        if (third && program[i].argCount == 0 && program[i + 1].argCount == 0 && program[i + 2].argCount == 3 &&
            typeid(*third) == typeid(FAssign)) {
            const auto* base = dynamic_cast<const FPush<float>*>(program[i].node.get());
            const auto* size = dynamic_cast<const FPush<float>*>(program[i + 1].node.get());
            if (base != nullptr && size != nullptr) {
                // The vector holds unique_ptrs, so the raw pointer stored in nodes stays valid
                // when folded grows.
                folded.push_back(std::make_unique<FAssignConstant>(base, size));
                nodes.push_back(folded.back().get());
                argCounts.push_back(0);
                kinds.push_back(kEvaluate);
                i += 2;
                continue;
            }
        }
        TParticleFunction* node = program[i].node.get();
        nodes.push_back(node);
        argCounts.push_back(program[i].argCount);
        // Exact types only: a node of a derived class may evaluate otherwise.
        const std::type_info& type = typeid(*node);
        // The general kind is the fallback for every type not matched below. A param node with a
        // negative index keeps it too, because that index names a registered function which has to
        // be evaluated.
        TKind kind = kEvaluate;
        if (type == typeid(FPush<float>))
            kind = kPushFloat;
        else if (type == typeid(FPush<TVec2>))
            kind = kPushVec2;
        else if (type == typeid(FPush<TVec4>))
            kind = kPushVec4;
        else if (type == typeid(FGetParticleParam) && static_cast<FGetParticleParam*>(node)->index >= 0)
            kind = kMember;
        kinds.push_back(kind);
    }
}

// lua-call-safe: the Lua function "CompileParam" (CompileParamNative calls it)
int TLuaParticleSystem::CompileParam(lua_State* L)
{
    // Fixes the Lua stack so that later pushes land on known slots: 2 for cmd, 3 for the operand
    // table, 4 for the widths. The number handed back to Lua is the width of the compiled value, 0
    // when there is none.
    lua_settop(L, 1);
    // Nested trees come back into this function through the Lua call below, so this limit also
    // bounds the native recursion.
    if (m_compileNesting >= kMaxExpressionNesting) {
        if (m_pendingFault.IsEmpty())
            m_pendingFault = StrFormat("it is nested more than %d deep", kMaxExpressionNesting);
        lua_pushnumber(L, 0);
        return 1;
    }
    struct NestingGuard {
        int& depth;
        explicit NestingGuard(int& d) : depth(d) { ++depth; }
        // ForgetPending can zero the counter while a compile is still open, so the decrement stops
        // at 0.
        ~NestingGuard() { depth = std::max(0, depth - 1); }
    } guard(m_compileNesting);

    switch (lua_type(L, 1)) {
    case LUA_TNUMBER: {
        TParticleInstruction instruction;
        instruction.node = std::make_shared<FPush<float>>(float(lua_tonumber(L, 1)));
        Append(std::move(instruction));
        lua_pushnumber(L, 1);
        return 1;
    }
    case LUA_TUSERDATA: {
        int16_t index = 0;
        uint16_t width = 0;
        if (!ToParticleMemberHandle(L, 1, index, width))
            break;
        TParticleInstruction instruction;
        instruction.node = std::make_shared<FGetParticleParam>(index, uint8_t(width & 0xFF));
        Append(std::move(instruction));
        lua_pushnumber(L, width & 0xFF);
        return 1;
    }
    default:
        break;
    }
    if (lua_type(L, 1) != LUA_TTABLE) {  // any other value compiles to nothing
        lua_pushnumber(L, 0);
        return 1;
    }

    // A table: a tree made by CreateValue, an array of numbers, or an array
    // of trees.
    size_t n = lua_objlen(L, 1);
    bool allNumbers = true;
    float numbers[4] = {0, 0, 0, 0};
    // Elements past the fourth are not stored but are still tested, since a single non-number
    // rules out a constant vector.
    for (size_t i = 1; i <= n; ++i) {
        lua_rawgeti(L, 1, int(i));
        const bool number = lua_type(L, -1) == LUA_TNUMBER;
        if (number && i <= 4)
            numbers[i - 1] = float(lua_tonumber(L, -1));
        lua_pop(L, 1);
        if (!number) {
            allNumbers = false;
            break;
        }
    }
    lua_getfield(L, 1, "cmd");  // 2: through the metatable
    // An empty array part also leaves allNumbers true, so cmd must be missing too before the table
    // counts as a constant. {1, 0, 0} becomes one TVec3 push and returns 3; a length outside 2 to
    // 4 appends nothing and returns no value.
    if (lua_isnil(L, 2) && allNumbers) {
        TParticleInstruction instruction;
        if (n == 2)
            instruction.node = MakePush<TVec2>(numbers);
        else if (n == 3)
            instruction.node = MakePush<TVec3>(numbers);
        else if (n == 4)
            instruction.node = MakePush<TVec4>(numbers);
        else
            return 0;
        Append(std::move(instruction));
        lua_pushnumber(L, double(n));
        return 1;
    }
    str typeName;
    size_t typeLength = 0;
    // A number also passes lua_isstring, and lua_tolstring then converts the stack slot in place;
    // the slot is a copy, so the table keeps its value.
    const char* cmd = lua_isstring(L, 2) ? lua_tolstring(L, 2, &typeLength) : nullptr;
    if (cmd != nullptr && typeLength > 0) {
        typeName = str(cmd, int(std::min<size_t>(typeLength, 256)));
        lua_getfield(L, 1, "params");  // 3
        n = lua_istable(L, 3) ? lua_objlen(L, 3) : 0;
    } else {
        // An array holding anything but numbers is compiled as fVec over its elements, with n
        // still the length taken above: {fAge(), 0} acts like fVec(fAge(), 0).
        typeName = "fVec";
        lua_pushvalue(L, 1);  // 3
    }
    // The count is stored in one byte, where 256 operands would turn into 0.
    if (n > 255) {
        if (m_pendingFault.IsEmpty())
            m_pendingFault = StrFormat("%s takes at most 255 operands", typeName);
        lua_pushnumber(L, 0);
        return 1;
    }

    // The operands have to be in the program before their node for the order to be postfix, so
    // this call precedes the Append below. The protected call turns a Lua error into a fault, and
    // the statement is dropped later.
    LuaRawLookupGlobal(L, "CompileParameters");
    lua_pushvalue(L, 3);
    if (lua_pcall(L, 1, 1, 0) != 0) {  // 4: the operands' widths
        if (m_pendingFault.IsEmpty()) {
            const char* text = lua_tostring(L, -1);
            m_pendingFault = StrFormat("compiling its operands failed: %s", text ? text : "(not a string)");
        }
        lua_pushnumber(L, 0);
        return 1;
    }

    TParticleInstruction instruction;
    instruction.argCount = uint8_t(n);
    uint8_t* widths = instruction.widths;
    if (n > 3) {
        // The index wraps at 256: from 250, a node with 10 operands moves it to 4. Later nodes can
        // therefore reuse bytes that an earlier argWidths points at.
        widths = m_pool + m_poolIndex;
        m_poolIndex = uint8_t(m_poolIndex + n);  // wraps: the pool is scratch
        instruction.argWidths = widths;
    }
    instruction.node = CreateFunction(typeName);
    if (!instruction.node) {
        lua_pushnumber(L, 0);
        return 1;
    }
    // Without a table from CompileParameters, every operand width is taken as 0.
    const bool haveWidths = lua_istable(L, 4);
    for (size_t i = 0; i < n; ++i) {
        int width = 0;
        if (haveWidths) {
            lua_rawgeti(L, 4, int(i + 1));
            width = LuaNumberToInt(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        widths[i] = uint8_t(width & 0xFF);
    }
    // GetWidth reads the widths just stored, so it must follow the loop, and it must come before
    // the instruction is moved away.
    const uint8_t result = instruction.node->GetWidth(uint8_t(n), widths);
    Append(std::move(instruction));
    lua_pushnumber(L, result);
    return 1;
}

}  // namespace TR50
