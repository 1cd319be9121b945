// Particle scripts: the input picks statements and expressions from the
// particle script vocabulary (members, values, every node type, operators,
// storage and member calls, hostile constants such as NaN, 1e9 and -1, deep
// and wide expressions), which a particle system runs, spawns from and
// updates. Checks after every step: the counts stay within their bounds, the
// lists cover every block exactly once, live blocks lie in the storage at
// block starts, an update program writes into no block but the particle it
// runs on (free blocks keep their floats), and a known script still works
// in a new system afterwards.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "core/anim/luaparticlesystem.h"
#include "core/anim/particlefunction.h"
#include "support/fuzzreader.h"

using namespace TR50;

namespace {

using Reader = TR50Test::FuzzReader;

const char* const kNumbers[] = {"0", "1", "-1", "2", "3", "4", "0.5", "100", "255", "256", "1e9", "-1e9",
                                "(0/0)", "(1/0)", "16384", "20000"};
const char* const kMembers[] = {"pPosition", "pUp", "pScale", "pColor", "pFrame", "pAge", "pVelocity", "dLocus"};

// Joins the pieces in order: the elements of a braced list are made left
// to right, so the reads inside them take the input's bytes in order (the
// operands of + come in an order each compiler picks).
std::string Cat(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string& part : parts) out += part;
    return out;
}

std::string Number(Reader& in) { return kNumbers[in.Byte() % 16]; }
std::string Member(Reader& in) { return kMembers[in.Byte() % 8]; }

std::string Expression(Reader& in, int depth)
{
    const int pick = depth >= 5 ? in.Byte() % 2 : in.Byte() % 36;
    auto e = [&] { return Expression(in, depth + 1); };
    switch (pick) {
    case 0: return Member(in);
    case 1: return Number(in);
    case 2: return Cat({"Vec2(", e(), ",", e(), ")"});
    case 3: return Cat({"Vec3(", e(), ",", e(), ",", e(), ")"});
    case 4: return Cat({"Color(", e(), ",", e(), ",", e(), ",", e(), ")"});
    case 5: return "Value(" + e() + ")";
    case 6: return Cat({"(", e(), "+", e(), ")"});
    case 7: return Cat({"(", e(), "-", e(), ")"});
    case 8: return Cat({"(", e(), "*", e(), ")"});
    case 9: return Cat({"(", e(), "/", e(), ")"});
    case 10: return "(-" + e() + ")";
    case 11: return Cat({Member(in), "[", Number(in), "]"});
    case 12: return "fTimeScale(" + e() + ")";
    case 13: return "fAge()";
    case 14: return Cat({"fFade(", e(), ",", e(), ",", Number(in), ",", e(), ")"});
    case 15: return Cat({"fSelect(", e(), ",", e(), ",", e(), ")"});
    case 16: return Cat({"fPick(", e(), ",", e(), ")"});
    case 17: return "fHsl(" + e() + ")";
    case 18: return Cat({"fOpenCycle(", e(), ",", e(), ",", e(), ")"});
    case 19: return Cat({"fClosedCycle(", e(), ",", e(), ",", e(), ")"});
    case 20: return Cat({"fAlpha(", e(), ",", e(), ")"});
    case 21: return Cat({"fDistance(", e(), ",", e(), ")"});
    case 22: return "f2dRadius(" + e() + ")";
    case 23: return "f2dRotation(" + e() + ")";
    case 24: return Cat({"fVec(", e(), ",", e(), ")"});
    case 25: return Cat({"fRange(", e(), ",", e(), ")"});
    case 26: return "fExpire(" + e() + ")";
    case 27: return Cat({"fLess(", e(), ",", e(), ")"});
    case 28: return Cat({"fGreater(", e(), ",", e(), ")"});
    case 29: return Cat({"CreateValue('assign',{", e(), ",", e(), ",", e(), "})"});
    case 30: return Cat({"CreateValue('newindex',{", e(), ",", e(), ",", e(), "})"});
    case 31: return Cat({"CreateValue('index',{", e(), ",", e(), "})"});
    case 32: return Cat({"CreateValue('vindex',{", e(), ",", e(), "})"});
    case 33: return "CreateValue('bogus',{" + e() + "})";
    case 34: return Cat({"(", e(), ")[", Number(in), "]"});
    default: return Cat({"{", e(), ",", e(), "}"});
    }
}

std::string Statement(Reader& in)
{
    switch (in.Byte() % 18) {
    case 0:
    case 1: return Cat({Member(in), ":Init(", Expression(in, 0), ")"});
    case 2:
    case 3: return Cat({Member(in), ":Anim(", Expression(in, 0), ")"});
    case 4: return "Init(" + Expression(in, 0) + ")";
    case 5: return "Anim(" + Expression(in, 0) + ")";
    case 6: return "SetNumParticles(" + Number(in) + ")";
    case 7: return "CreateParticles(" + Number(in) + ")";
    case 8: return "pAge = Allocate(" + Number(in) + ")";
    case 9: return "pVelocity = Allocate(" + Number(in) + ")";
    case 10: return "SetBlendMode(" + Number(in) + ")";
    case 11: return Cat({"SetRendererOption4('x',", Number(in), ",", Number(in), ",1,2)"});
    case 12: return "CompileParam(" + Expression(in, 0) + ")";
    case 13: return in.Byte() & 1 ? "AccumulateInitStream()" : "AccumulateAnimStream()";
    case 14: return "SetUpGravity(" + Number(in) + ")";
    case 15:
        return Cat({"local e = ", Expression(in, 3), " for i = 1, ", std::to_string(in.Byte() + 100), " do e = ",
                    Number(in), " + e end Anim(e)"});
    case 16: return "GetParticleMemberParts(" + Member(in) + ")";
    default: return "function Update(s) CreateParticles(" + Number(in) + ") end";
    }
}

// A registered function of the game's: a 2-wide value.
class Locus : public TParticleFunction {
public:
    uint8_t GetWidth(uint8_t, const uint8_t*) const override { return 2; }
    bool Evaluate(TParticleStack&, TParticleStackFrame& frame) override {
        const float v[2] = {3, 4};
        return frame.Push(v, 2);
    }
};

// The bounds and the shape of the storage.
void CheckInvariants(TLuaParticleSystem& system)
{
    TParticleCollection& c = system.GetCollection();
    int sum = 0;
    for (uint8_t w : system.GetMemberWidths())
        sum += w;
    if (system.GetParticleSize() > 255 || sum != system.GetParticleSize() ||
        system.GetMemberWidths().size() > 255)
        std::abort();
    if (c.maxParticles < 0 || c.maxParticles > TLuaParticleSystem::kMaxParticles || c.liveCount < 0 ||
        c.liveCount > c.maxParticles)
        std::abort();
    if (system.GetAnimProgram().size() > size_t(TLuaParticleSystem::kMaxProgramLength) ||
        system.GetInitProgram().size() > size_t(TLuaParticleSystem::kMaxProgramLength))
        std::abort();
    if (c.maxParticles == 0)
        return;
    const int floats = c.stride / int(sizeof(float));
    if (floats < system.GetParticleSize() || floats < 10)
        std::abort();
    std::set<float*> seen;
    int live = 0;
    auto walk = [&](TParticleCollection::List& list, int* count) {
        for (auto it = list.Begin(); it != list.End(); ++it) {
            float* p = *it;
            const std::ptrdiff_t at = p - c.block;
            if (at < 0 || at % floats != 0 || at / floats >= c.maxParticles || !seen.insert(p).second)
                std::abort();
            if (count != nullptr)
                ++*count;
        }
    };
    walk(c.liveList, &live);
    walk(c.freeList, nullptr);
    if (live != c.liveCount || int(seen.size()) != c.maxParticles)
        std::abort();
}

// The floats of every free block.
std::vector<std::vector<uint32_t>> FreeBlocks(TLuaParticleSystem& system)
{
    TParticleCollection& c = system.GetCollection();
    const int floats = c.stride / int(sizeof(float));
    std::vector<std::vector<uint32_t>> blocks;
    for (auto it = c.freeList.Begin(); it != c.freeList.End(); ++it) {
        const uint32_t* p = reinterpret_cast<const uint32_t*>(*it);
        blocks.emplace_back(p, p + floats);
    }
    return blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    std::string script;
    const int statements = 1 + in.Byte() % 12;
    for (int i = 0; i < statements && !in.Empty(); ++i)
        script += Statement(in) + "\n";

    {
        TLuaParticleSystem system;
        Locus locus;
        system.RegisterFunction("dLocus", &locus);
        system.Init(script.c_str());
        CheckInvariants(system);
        for (int step = 0; step < 3; ++step) {
            const int ms = in.Byte() % 120;
            // The script's own update may spawn into free blocks; the
            // update program must not write into any.
            const auto before = FreeBlocks(system);
            system.EvaluateParticles(ms);
            const auto after = FreeBlocks(system);
            for (size_t i = 0; i < before.size(); ++i)
                if (after.size() < before.size() || after[after.size() - before.size() + i] != before[i])
                    std::abort();
            CheckInvariants(system);
            system.Update(ms);
            CheckInvariants(system);
        }
    }

    // The game goes on: a known script in a new system behaves.
    TLuaParticleSystem check;
    check.Init("pV = Allocate(2) pV:Init(Vec2(10, 0)) pPosition:Anim(pPosition + fTimeScale(pV))\n"
               "SetNumParticles(2) CreateParticles(1)");
    check.EvaluateParticles(500);
    TParticleCollection& c = check.GetCollection();
    if (check.GetParticleCount() != 1 || (*c.liveList.Begin())[0] != 5.0f)
        std::abort();
    return 0;
}
