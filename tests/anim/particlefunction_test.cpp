/*
 * Runs particle function nodes one at a time on a hand-built value stack and checks the value they
 * push, the particle floats they write and the lines they log. A Bench supplies the host, stack,
 * frame and particle; its Run pushes operands, opens a frame over them, evaluates the node and
 * trims the frame, after which Top reads the result. Nodes that count across particles are kept
 * alive over several benches, while refusals mostly get a fresh bench so that a half-finished
 * frame can't affect the next check. The closing test runs a folded node and the three nodes it
 * replaces side by side and compares their whole state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/anim/particlenodes.h"
#include "core/base/random.h"
#include "support/logcapture.h"

using namespace TR50;

namespace {

using Floats = std::vector<float>;

// Answers function lookups from a plain vector of pointers. It doesn't own them, so the nodes a
// test registers must outlive its use of the host.
class TestHost : public TParticleFunctionHost {
public:
    TParticleFunction* GetRegisteredFunction(int pos) const override {
        // The sign is tested before the cast to size_t, so a negative position gives null instead
        // of a huge index. With two functions registered, position 5 gives null too.
        return pos >= 0 && pos < int(functions.size()) ? functions[size_t(pos)] : nullptr;
    }
    TRandom& GetRandom() override { return random; }
    std::vector<TParticleFunction*> functions;
    TRandom random{7u};
};

// A value stack, a frame over it and one particle of members 2, 3 and 1 wide
// (six floats 10..15).
struct Bench {
    // The frame points at host and stack, and the particle is a view of floats and members, so a
    // copied Bench would still work on the original's data.
    TestHost host;
    TParticleValueStack stack;
    TParticleStackFrame frame;
    // The running sum of these widths gives where each member starts: floats 0, 2 and 5.
    std::vector<uint8_t> members{2, 3, 1};
    Floats floats{10, 11, 12, 13, 14, 15};
    TParticleStack particle;

    Bench() {
        frame.system = &host;
        frame.stack = &stack;
        particle = MakeParticleView(floats.data(), members.data(), int(members.size()));
        // Time-based nodes read this: the age node yields 250, and the timescale node multiplies
        // by 0.25 seconds, so {4, 8} becomes {1, 2}.
        particle.elapsedMs = 250;
    }
    // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper; the
    // caller has to notice it by itself.
    void PushOperand(const Floats& v) { ASSERT_TRUE(frame.Push(v.data(), int(v.size()))); }
    // Pushes the operands, then runs the node as the runner does.
    bool Run(TParticleFunction& node, const std::vector<Floats>& operands) {
        for (const Floats& v : operands)
            PushOperand(v);
        // The frame covers just the operands pushed here. Values already on the stack stay below
        // its base, which lets a test run several nodes on one bench.
        if (!frame.SetArgs(int(operands.size())))
            return false;
        // A refusal returns before the frame is trimmed, so operands may still lie on the stack
        // afterwards.
        if (!node.Evaluate(particle, frame))
            return false;
        // A node that yields a value leaves base just past it, so cutting top back to base drops
        // the spare operands and keeps the result. Adding two operands on an empty stack ends with
        // base and top at 1; a node that pushes nothing ends with both at 0.
        frame.top = frame.base;
        return true;
    }
    // The value on top of the stack (empty when none).
    Floats Top() {
        if (frame.top == 0)
            return {};
        const int e = frame.top - 1;
        // Entries differ in width, so the entry number must first be turned into a float offset.
        const float* v = stack.GetValue(stack.GetOffset(e));
        // The copy is as long as the entry is wide, so comparing sizes also checks the result's
        // width.
        return Floats(v, v + stack.widths[e]);
    }
};

// Takes ownership of the bare pointer that the create function returns.
std::unique_ptr<TParticleFunction> Make(TParticleFunction::TClassId create) {
    return std::unique_ptr<TParticleFunction>(create());
}

}  // namespace

TEST(ParticleStack, PushAndSetArgsKeepOffsetsAndRefuseOverflow) {
    Bench b;
    b.PushOperand({1, 2});
    b.PushOperand({3, 4, 5});
    b.PushOperand({6});
    // Offsets add up the widths below: 2 for entry 1, then 2 + 3 = 5 for entry 2.
    EXPECT_EQ(b.stack.GetOffset(1), 2);
    EXPECT_EQ(b.stack.GetOffset(2), 5);
    EXPECT_EQ(*b.stack.GetValue(b.stack.GetOffset(2)), 6.0f);
    EXPECT_FALSE(b.frame.SetArgs(4));  // more operands than entries: nothing changes
    EXPECT_EQ(b.frame.top, 3);
    EXPECT_TRUE(b.frame.SetArgs(2));
    // Three entries less two operands puts the base at entry 1.
    EXPECT_EQ(b.frame.base, 1);

    // An entry holds one to four floats, so widths 5 and 0 are both refused. The array has five
    // floats so that even the refused push names a valid source.
    const float wide[5] = {1, 2, 3, 4, 5};
    Bench c;
    EXPECT_FALSE(c.frame.Push(wide, 5));
    EXPECT_FALSE(c.frame.Push(wide, 0));
    for (int i = 0; i < TParticleStack::kMaxEntries; ++i)
        ASSERT_TRUE(c.frame.Push(wide, 4)) << i;
    // With all 255 entries four wide, the offset past the last one is 255 * 4 = 1020.
    EXPECT_EQ(c.stack.GetOffset(255), 1020);
    EXPECT_FALSE(c.frame.Push(wide, 1));  // the 256th entry
    EXPECT_EQ(c.frame.top, 255);
}

TEST(ParticleNodes, TableOnHandBuiltStacks) {
    const float nan = std::nanf("");
    // When ok is false the result is not looked at, so those rows leave it empty.
    struct Case {
        const char* what;
        TParticleFunction::TClassId create;
        std::vector<Floats> operands;
        bool ok;
        Floats result;
    };
    // Operands are listed in push order. Fade takes a time, then values with durations between
    // them: at time 3 the first span of 2 is used up and 1 of the next 2 has passed, halfway from
    // {4, 20} to {8, 40}, giving {6, 30}. Select counts its choices from 0, whereas vindex counts
    // components from 1. Newindex takes a float offset, a 1-based index and a value, and leaves
    // that value as its result; assign takes a value, an offset and a size, and leaves nothing.
    const std::vector<Case> cases = {
        {"add 2+3 reads b's first two", &FAdd::Create, {{1, 2}, {10, 20, 30}}, true, {11, 22}},
        {"add one operand", &FAdd::Create, {{1}}, false, {}},
        {"sub", &FSub::Create, {{5, 7, 9}, {1, 2, 3}}, true, {4, 5, 6}},
        {"mul by scalar", &FMul::Create, {{1, 2, 3}, {2}}, true, {2, 4, 6}},
        {"mul by vector", &FMul::Create, {{1, 2}, {2, 2}}, false, {}},
        {"div", &FDiv::Create, {{4, 8}, {4}}, true, {1, 2}},
        {"unm", &FUnm::Create, {{1, -2}}, true, {-1, 2}},
        {"lt", &FLt::Create, {{1}, {2}}, true, {1}},
        {"lt equal", &FLt::Create, {{2}, {2}}, true, {0}},
        {"le equal", &FLe::Create, {{2}, {2}}, true, {1}},
        {"lt of a vector", &FLt::Create, {{1, 1}, {2}}, false, {}},
        {"vindex 2", &FVIndex::Create, {{4, 5, 6}, {2}}, true, {5}},
        {"vindex 0", &FVIndex::Create, {{4, 5, 6}, {0}}, false, {}},
        {"vindex w+1", &FVIndex::Create, {{4, 5, 6}, {4}}, false, {}},
        {"timescale 250 ms", &FTimeScale::Create, {{4, 8}}, true, {1, 2}},
        {"age", &FAge::Create, {}, true, {250}},
        {"age with operand", &FAge::Create, {{1}}, false, {}},
        {"expire 0 keeps", &FExpire::Create, {{0}}, true, {0}},
        {"expire NaN", &FExpire::Create, {{nan}}, true, {1}},
        {"fVec of three numbers", &FVec::Create, {{1}, {2}, {3}}, true, {1, 2, 3}},
        {"fVec of nothing", &FVec::Create, {}, false, {}},
        {"fVec of five", &FVec::Create, {{1}, {2}, {3}, {4}, {5}}, false, {}},
        {"distance", &FDistance::Create, {{0, 0}, {3, 4}}, true, {5}},
        {"alpha", &FAlpha::Create, {{0.1f, 0.2f, 0.3f}, {0.5f}}, true, {0.1f, 0.2f, 0.3f, 0.5f}},
        {"alpha of a 2-wide value", &FAlpha::Create, {{0.1f, 0.2f}, {0.5f}}, false, {}},
        {"select 1", &FSelect::Create, {{1}, {7}, {8, 9}}, true, {8, 9}},
        {"select -1", &FSelect::Create, {{-1}, {7}, {8}}, false, {}},
        {"select 1e9", &FSelect::Create, {{1e9f}, {7}, {8}}, false, {}},
        {"select NaN", &FSelect::Create, {{nan}, {7}, {8}}, false, {}},
        {"fade t = D1 gives P1", &FFade::Create, {{2}, {0, 10}, {2}, {4, 20}, {2}, {8, 40}}, true, {4, 20}},
        {"fade halfway", &FFade::Create, {{1}, {0, 10}, {2}, {4, 20}}, true, {2, 15}},
        {"fade in second span", &FFade::Create, {{3}, {0, 10}, {2}, {4, 20}, {2}, {8, 40}}, true, {6, 30}},
        {"fade t < 0", &FFade::Create, {{-5}, {0, 10}, {2}, {4, 20}}, true, {0, 10}},
        {"fade past the end", &FFade::Create, {{50}, {0, 10}, {2}, {4, 20}}, true, {4, 20}},
        {"fade of one value", &FFade::Create, {{1}, {3}}, true, {3}},
        {"rotation 0", &F2dRotation::Create, {{0}}, true, {1, 0}},
        {"rotation of a vector", &F2dRotation::Create, {{0, 1}}, false, {}},
        {"radius 0", &F2dRadius::Create, {{0}}, true, {0, 0}},
        {"radius with 3-wide centre", &F2dRadius::Create, {{1}, {0, 0, 0}}, false, {}},
        {"range of equal bounds", &FRange::Create, {{2, 3}, {2, 3}}, true, {2, 3}},
        {"range widths differ", &FRange::Create, {{2, 3}, {2, 3, 4}}, false, {}},
        {"pick of one", &FPick::Create, {{6, 7}}, true, {6, 7}},
        {"pick of none", &FPick::Create, {}, false, {}},
        {"hsl of a 3-wide value", &FHSL::Create, {{0, 1, 0.5f}}, false, {}},
        {"hsl red", &FHSL::Create, {{0, 1, 0.5f, 1}}, true, {1, 0, 0, 1}},
        {"newindex", &FNewIndex::Create, {{2}, {2}, {99}}, true, {99}},
        {"assign", &FAssign::Create, {{7, 8}, {0}, {2}}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TR50Test::LogCapture log;
        // A new bench for each row keeps writes and leftovers of one case out of the next.
        Bench b;
        auto node = Make(c.create);
        const bool ok = b.Run(*node, c.operands);
        EXPECT_EQ(ok, c.ok);
        if (!ok)
            continue;
        const Floats top = b.Top();
        EXPECT_EQ(top.size(), c.result.size());
        // Stops a result of the wrong width from being indexed past the end of the expected one.
        // For assign both are empty and the loop below does nothing.
        if (top.size() != c.result.size())
            continue;
        for (size_t i = 0; i < top.size(); ++i)
            EXPECT_NEAR(top[i], c.result[i], 1e-5f) << i;
    }
}

TEST(ParticleNodes, ExpireClearsKeepAndWritesStayInsideTheParticle) {
    Bench b;
    FExpire expire;
    ASSERT_TRUE(b.Run(expire, {{std::nanf("")}}));
    // NaN counts as a request to expire, just as the table's NaN row yields 1.
    EXPECT_FALSE(b.particle.keep);

    const Floats before = b.floats;
    struct Case {
        const char* what;
        TParticleFunction::TClassId create;
        std::vector<Floats> operands;
    };
    // The particle has floats 0 to 5. Assigning two floats at 5 would need float 6, and newindex
    // with offset 5 and index 2 lands on 5 + 2 - 1 = 6. Offset 0 with index 0 gives -1.
    const std::vector<Case> refused = {
        {"assign past the end", &FAssign::Create, {{1, 2}, {5}, {2}}},
        {"assign far past the end", &FAssign::Create, {{1}, {1e9f}, {1}}},
        {"assign below 0", &FAssign::Create, {{1}, {-1}, {1}}},
        {"newindex past the end", &FNewIndex::Create, {{5}, {2}, {1}}},
        {"newindex before the start", &FNewIndex::Create, {{0}, {0}, {1}}},
        {"newindex below 0", &FNewIndex::Create, {{-1}, {1}, {1}}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        Bench t;
        auto node = Make(c.create);
        EXPECT_FALSE(t.Run(*node, c.operands));
        // Comparing the whole particle also rules out partial writes: in the first case float 5
        // exists, yet it must stay unchanged when float 6 doesn't.
        EXPECT_EQ(t.floats, before);
    }

    Bench w;
    FAssign assign;
    ASSERT_TRUE(w.Run(assign, {{7, 8}, {4}, {2}}));  // the last two floats
    EXPECT_EQ(w.floats, (Floats{10, 11, 12, 13, 7, 8}));
    EXPECT_EQ(w.frame.top, 0);  // assign pushes nothing: its operands are dropped
    FNewIndex newindex;
    // Offset 2 plus the 1-based index 3, less 1, is float 4.
    ASSERT_TRUE(w.Run(newindex, {{2}, {3}, {-1}}));  // member 1's third float
    EXPECT_EQ(w.floats[4], -1.0f);
}

TEST(ParticleNodes, GetWidthAnswers) {
    const uint8_t widths[] = {1, 3, 1, 3};
    EXPECT_EQ(FVec().GetWidth(3, widths), 1);
    EXPECT_EQ(FSelect().GetWidth(3, widths), 1);
    // Read as time, value, duration, value, these widths make the fade as wide as its values, 3.
    EXPECT_EQ(FFade().GetWidth(4, widths), 3);
    // Starting one entry later gives the operand widths {3, 1}, so a vector comes first.
    EXPECT_EQ(FAdd().GetWidth(2, widths + 1), 3);
    // Width 0 marks a node that pushes no value.
    EXPECT_EQ(FAssign().GetWidth(3, widths), 0);
    EXPECT_EQ(FDebug().GetWidth(2, widths), 0);
    EXPECT_EQ(FAlpha().GetWidth(2, widths + 1), 4);
    EXPECT_EQ(FDistance().GetWidth(2, widths + 1), 1);
    // These nodes take no operands and know their width from construction, so no width array is
    // needed.
    EXPECT_EQ(FPush<TVec3>(TVec3(1, 2, 3)).GetWidth(0, nullptr), 3);
    EXPECT_EQ(FGetParticleParam(2, 3).GetWidth(0, nullptr), 3);
}

TEST(ParticleNodes, ClassIdentityIsTheCreateFunction) {
    auto add = Make(&FAdd::Create);
    EXPECT_STREQ(add->GetClassName(), "FAdd");
    EXPECT_TRUE(add->IsKindOf(&FAdd::Create));
    // IsA also accepts the base class, while the create function of another node class is refused
    // below.
    EXPECT_TRUE(add->IsA(TParticleFunction::ClassId()));
    EXPECT_FALSE(add->IsKindOf(&FSub::Create));
    EXPECT_TRUE(add->name.IsEmpty());
    // The base class has an identity like the others, but its create function makes no object.
    EXPECT_EQ(TParticleFunction::ClassId()(), nullptr);

    // The constant and parameter nodes carry no class identity of their own and answer with the
    // base class's name.
    FPush<float> push(1.0f);
    FGetParticleParam param(0, 1);
    EXPECT_STREQ(push.GetClassName(), "TParticleFunction");
    EXPECT_STREQ(param.GetClassName(), "TParticleFunction");
    EXPECT_TRUE(param.IsKindOf(TParticleFunction::ClassId()));
    EXPECT_FALSE(param.IsKindOf(&FAdd::Create));
    EXPECT_STREQ(Make(&FHSL::Create)->GetClassName(), "FHSL");
    EXPECT_STREQ(Make(&F2dRotation::Create)->GetClassName(), "F2dRotation");
}

TEST(ParticleNodes, CyclesStepThroughTheirCountAcrossParticles) {
    // Both nodes are declared outside the loop because each must keep its counter from one
    // particle to the next.
    FOpenCycle open;
    FClosedCycle closed;
    std::vector<float> openSeen, closedSeen;
    for (int particle = 0; particle < 4; ++particle) {
        SCOPED_TRACE(testing::Message() << "particle " << particle);
        // Each particle steps the counter the next one reads: a failed step
        // leaves the rest of the sequence meaningless.
        Bench b;  // a fresh stack per particle: the counter lives in the node
        // The operands are the start value, the end value and the number of steps.
        ASSERT_TRUE(b.Run(open, {{0, 5}, {1, 6}, {3}}));
        openSeen.push_back(b.Top()[0]);
        Bench c;
        ASSERT_TRUE(c.Run(closed, {{0}, {1}, {3}}));
        closedSeen.push_back(c.Top()[0]);
    }
    // The open cycle divides by the count, so 3 steps give 0, 1/3 and 2/3 and the fourth particle
    // starts again without having reached the end value.
    EXPECT_NEAR(openSeen[0], 0.0f, 1e-6f);
    EXPECT_NEAR(openSeen[1], 1.0f / 3, 1e-6f);
    EXPECT_NEAR(openSeen[2], 2.0f / 3, 1e-6f);
    EXPECT_NEAR(openSeen[3], 0.0f, 1e-6f);
    // The closed cycle divides by the count less one, so 3 steps give 0, 1/2 and 1 with both ends
    // included. These values are exact in binary, hence no tolerance.
    EXPECT_EQ(closedSeen, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.0f}));

    Bench d;
    FOpenCycle mismatched;
    // Start and end must be equally wide; here they are 2 and 1.
    EXPECT_FALSE(d.Run(mismatched, {{0, 1}, {1}, {3}}));
}

TEST(ParticleNodes, ParamsAndIndexReadMembersAndRegisteredFunctions) {
    TR50Test::LogCapture log;
    Bench b;
    FGetParticleParam member(2, 3);  // member 1 (floats 2..4)
    ASSERT_TRUE(b.Run(member, {}));
    EXPECT_EQ(b.Top(), (Floats{12, 13, 14}));

    FIndex index;
    Bench next;
    // Float 2 + 4 - 1 = 5 holds 15. The limit is the end of the particle, not the end of the
    // member.
    ASSERT_TRUE(next.Run(index, {{2}, {4}}));  // past member 1: member 2's float
    EXPECT_EQ(next.Top(), Floats{15});
    Bench past;
    EXPECT_FALSE(past.Run(index, {{2}, {5}}));  // past the particle's six floats
    // The line is matched in two pieces, which leaves the text between the parentheses unchecked.
    EXPECT_TRUE(log.Contains("..\\core\\luaparticlesystem("));
    EXPECT_TRUE(log.Contains("): Out of range parameter index [5]"));
    Bench zero;
    // Offset 0 with the 1-based index 0 would be float -1.
    EXPECT_FALSE(zero.Run(index, {{0}, {0}}));

    // Registered functions: "spot" pushes (1, 2, 3); "broken" says 2 wide
    // but fails.
    FPush<TVec3> spot(TVec3(1, 2, 3));
    spot.name = "spot";
    FVec broken;  // with no operands it fails
    broken.name = "broken";
    Bench f;
    f.host.functions = {&spot, &broken};
    // Negative offsets stand for registered functions: the complement of the position, so ~0 = -1
    // is function 0 and ~1 = -2 is function 1. They can't clash with float offsets, which start at
    // 0.
    FGetParticleParam viaParam(int16_t(~0), 3);
    ASSERT_TRUE(f.Run(viaParam, {}));
    EXPECT_EQ(f.Top(), (Floats{1, 2, 3}));
    // The function's value (1, 2, 3) takes the place of the particle's floats, and index 3 picks
    // its last component.
    ASSERT_TRUE(f.Run(index, {{float(~0)}, {3}}));
    EXPECT_EQ(f.Top(), Floats{3});
    EXPECT_EQ(f.frame.top, 2);  // the component replaced its two operands
    // The value is three wide, so here the limit is the function's width and not the particle's
    // size.
    EXPECT_FALSE(f.Run(index, {{float(~0)}, {4}}));
    EXPECT_TRUE(log.Contains("Out of range parameter index [4] when indexing spot"));
    Bench g;
    g.host.functions = {&spot, &broken};
    ASSERT_TRUE(g.Run(index, {{float(~1)}, {1}}));  // a failing function yields 0.0
    EXPECT_EQ(g.Top(), Floats{0});
    // An unregistered position is refused by both nodes, unlike a registered function that fails,
    // which still gives a value.
    FGetParticleParam unknown(int16_t(~5), 1);
    EXPECT_FALSE(g.Run(unknown, {}));
    EXPECT_FALSE(g.Run(index, {{float(~5)}, {1}}));
}

TEST(ParticleNodes, DebugAndHslWriteTheirLines) {
    TR50Test::LogCapture log;
    Bench b;
    FDebug debug;
    ASSERT_TRUE(b.Run(debug, {{1, 2}, {0.5f}}));
    EXPECT_EQ(b.frame.top, 0);
    // Each operand gets its own parentheses, with its components separated by commas and a space
    // after each group.
    EXPECT_TRUE(log.Contains("Particle Values: (1.000000,2.000000) (0.500000) ")) << log.Text();
    FHSL hsl;
    Bench c;
    EXPECT_FALSE(c.Run(hsl, {{0, 1, 0.5f}}));
    EXPECT_TRUE(log.Contains("fHsl: Parameter not a Color() value"));
    Bench d;
    // The first operand is a valid colour here, so only the operand count can cause the refusal.
    EXPECT_FALSE(d.Run(hsl, {{0, 1, 0.5f, 1}, {1}}));
    EXPECT_TRUE(log.Contains("fHsl: Wrong number of parameters. Expecting 1, found 2"));
}

TEST(ParticleNodes, RandomNodesStayInTheirRange) {
    Bench b;
    FRange range;
    F2dRadius radius;
    FPick pick;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(testing::Message() << "sample " << i);
        // Samples of one case on one bench: a node that fails once fails them all.
        ASSERT_TRUE(b.Run(range, {{1, -1}, {2, -3}}));
        const Floats r = b.Top();
        // The start is included and the end is not, and the bounds may run downwards: the second
        // component goes from -1 towards -3.
        EXPECT_TRUE(r[0] >= 1 && r[0] < 2 && r[1] <= -1 && r[1] > -3);
        // Each successful run leaves one value behind. Without emptying the frame, three runs over
        // 200 samples would need 600 entries, far more than the 255 the stack holds.
        b.frame.base = b.frame.top = 0;
        ASSERT_TRUE(b.Run(radius, {{2}, {5, 5}}));
        const Floats p = b.Top();
        EXPECT_NEAR(std::hypot(p[0], p[1]), 2.0f, 1e-5f);
        b.frame.base = b.frame.top = 0;
        ASSERT_TRUE(b.Run(pick, {{1}, {2}, {3}}));
        EXPECT_TRUE(b.Top()[0] >= 1 && b.Top()[0] <= 3);
        b.frame.base = b.frame.top = 0;
    }
}

// The folded constant assign leaves the stack, the frame and the particle
// exactly as push, push, assign do, on success and on every refusal.
TEST(ParticleNodes, FoldedConstantAssignMatchesItsThreeNodes) {
    struct Case {
        const char* what;
        int filler;      // 1-wide entries pushed below the value
        Floats value;    // empty: no value pushed
        float base, size;
    };
    // The last two rows fill the stack: 253 fillers and the value make 254 entries, so the first
    // constant fits and the second doesn't; with 254 fillers the value takes the last entry and
    // neither fits. In the row without a value, both constants are pushed but the assign lacks its
    // third operand.
    const Case cases[] = {
        {"a member gets the value", 0, {7, 8, 9}, 2, 3},
        {"the last float", 3, {5}, 5, 1},
        {"a value passing the particle's end", 0, {7, 8}, 5, 2},
        {"a negative base", 0, {7}, -1, 1},
        {"a NaN base", 0, {7}, std::nanf(""), 1},
        {"no value under the constants", 0, {}, 0, 1},
        {"room for one constant only", 253, {1}, 0, 1},
        {"no room for the constants", 254, {1}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Returns at the first refusal without tidying up, so the comparison below also covers the
        // state left halfway.
        auto runBoth = [&](bool folded, Bench& b) {
            for (int i = 0; i < c.filler; ++i)
                b.PushOperand({float(i)});
            if (!c.value.empty())
                b.PushOperand(c.value);
            FPush<float> base(c.base), size(c.size);
            if (folded) {
                FAssignConstant step(&base, &size);
                // The folded node takes its offset and size from the two constants, so its frame
                // has no operands and the value stays below the base.
                if (!b.frame.SetArgs(0) || !step.Evaluate(b.particle, b.frame))
                    return false;
                b.frame.top = b.frame.base;
                return true;
            }
            FAssign assign;
            // The offset goes before the size because assign expects value, offset, size.
            TParticleFunction* const pushes[] = {&base, &size};
            for (TParticleFunction* node : pushes) {
                if (!b.frame.SetArgs(0) || !node->Evaluate(b.particle, b.frame))
                    return false;
                b.frame.top = b.frame.base;
            }
            // Widens the frame to take in the value that was pushed before the constants.
            if (!b.frame.SetArgs(3) || !assign.Evaluate(b.particle, b.frame))
                return false;
            b.frame.top = b.frame.base;
            return true;
        };
        Bench plain, folded;
        const bool plainResult = runBoth(false, plain);
        EXPECT_EQ(runBoth(true, folded), plainResult);
        EXPECT_EQ(folded.floats, plain.floats);
        EXPECT_EQ(folded.frame.base, plain.frame.base);
        EXPECT_EQ(folded.frame.top, plain.frame.top);
        EXPECT_EQ(folded.frame.argc, plain.frame.argc);
        EXPECT_EQ(folded.stack.count, plain.stack.count);
        // Goes through every entry, not just those below top, so leftovers from dropped operands
        // have to match too.
        for (int e = 0; e < TParticleStack::kMaxEntries; ++e) {
            EXPECT_EQ(folded.stack.widths[e], plain.stack.widths[e]) << e;
            EXPECT_EQ(folded.stack.GetOffset(e + 1), plain.stack.GetOffset(e + 1)) << e;
        }
        // The first float that differs is reported; the rest would add nothing.
        for (int i = 0; i < TParticleStack::kStackFloats; ++i) {
            // Compares bytes because the NaN offset left on both stacks would not equal itself as
            // a float.
            const int differs = std::memcmp(folded.stack.GetValue(i), plain.stack.GetValue(i), sizeof(float));
            EXPECT_EQ(differs, 0) << i;
            if (differs != 0)
                break;
        }
    }
}
