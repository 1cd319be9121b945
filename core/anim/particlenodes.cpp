/*
 * Evaluates the nodes of particle expressions. A node checks its operands through the frame,
 * computes into locals and pushes the result over the operands; the shared helpers do this for the
 * arithmetic and comparison nodes. Index and assign nodes also reach the particle's floats, and an
 * expire node clears its keep flag. Random nodes draw from one generator held by the system, so
 * the order of evaluation decides who gets which number. Cycle nodes carry a counter from call to
 * call, so their result depends on how often they have run.
 */
#include "core/anim/particlenodes.h"

#include <cmath>

#include "core/asset/failure.h"
#include "core/base/color.h"
#include "core/base/random.h"
#include "core/base/strformat.h"

namespace TR50 {

namespace {

// FIndex asks a registered function for its width with no operands and a null list; a node that
// takes its width from operand 0 answers 0 there.
uint8_t FirstWidth(uint8_t argc, const uint8_t* widths)
{
    return argc > 0 && widths != nullptr ? widths[0] : 0;
}

// Operands a and b of one width w (b read from the float right after a).
bool PairOperands(TParticleStackFrame& frame, float*& a, float*& b, int& w)
{
    if (frame.argc != 2)
        return false;
    // Only operand 0's width is consulted. With w = 3, a covers floats 0 to 2 and b floats 3 to 5,
    // and the single span check covers both.
    w = frame.OperandWidth(0);
    a = frame.Operand(0, 2 * w);
    if (a == nullptr)
        return false;
    b = a + w;
    return true;
}

// One float of operand k that must be 1 wide.
bool ScalarOperand(TParticleStackFrame& frame, int k, float& out)
{
    // k is not compared with argc here; that check belongs to the caller.
    if (frame.OperandWidth(k) != 1)
        return false;
    const float* v = frame.Operand(k, 1);
    if (v == nullptr)
        return false;
    out = *v;
    return true;
}

// Pushes op(a[i], b[i]) for operands a and b of one width.
template <class Op>
bool PushPairwise(TParticleStackFrame& frame, Op op)
{
    float *a, *b;
    int w;
    if (!PairOperands(frame, a, b, w))
        return false;
    // Four floats are enough because Push admits no wider entry. A width of 0 computes nothing and
    // is then refused by Push.
    float r[4];
    switch (w) {  // fixed-size steps for the usual widths
    case 1:
        r[0] = op(a[0], b[0]);
        break;
    case 2:
        r[0] = op(a[0], b[0]), r[1] = op(a[1], b[1]);
        break;
    default:
        for (int i = 0; i < w; ++i)
            r[i] = op(a[i], b[i]);
        break;
    }
    return frame.Push(r, w);
}

// Pushes op(a[i]) for each component of operand 0.
template <class Op>
bool PushMapped(TParticleStackFrame& frame, Op op)
{
    const int w = frame.OperandWidth(0);
    const float* a = frame.Operand(0);
    if (a == nullptr)
        return false;
    float r[4];
    switch (w) {  // fixed-size steps for the usual widths
    case 1:
        r[0] = op(a[0]);
        break;
    case 2:
        r[0] = op(a[0]), r[1] = op(a[1]);
        break;
    default:
        for (int i = 0; i < w; ++i)
            r[i] = op(a[i]);
        break;
    }
    return frame.Push(r, w);
}

// Pushes op(a[i], s) for an operand a and a 1-wide operand s.
template <class Op>
bool PushScaled(TParticleStackFrame& frame, Op op)
{
    // The scalar has to be the second operand: (2, 4) times 0.5 gives (1, 2), while 0.5 times (2,
    // 4) returns false because operand 1 is not 1 wide.
    float s;
    if (frame.argc != 2 || !ScalarOperand(frame, 1, s))
        return false;
    return PushMapped(frame, [&](float a) { return op(a, s); });
}

// Pushes 1.0 when op(a, b) holds for two 1-wide operands, else 0.0.
template <class Op>
bool PushComparison(TParticleStackFrame& frame, Op op)
{
    // A NaN on either side makes an ordered comparison false, so the result is then 0.0.
    float a, b;
    if (frame.argc != 2 || !ScalarOperand(frame, 0, a) || !ScalarOperand(frame, 1, b))
        return false;
    const float r = op(a, b) ? 1.0f : 0.0f;
    return frame.Push(&r, 1);
}

// Pushes n floats of the stack from operand k on (its own width when n is
// negative). Push moves the floats, so they may overlap the result.
bool PushCopy(TParticleStackFrame& frame, int k, int n = -1)
{
    // An n larger than operand k's width runs on into the following operands and joins them into
    // one value, which is how FVec builds its result.
    if (n < 0)
        n = frame.OperandWidth(k);
    const float* v = frame.Operand(k, n);
    return v != nullptr && frame.Push(v, n);
}

// Takes one word from the shared generator per call. The caller must have checked that
// frame.system is not null.
float Uniform(TParticleStackFrame& frame)
{
    return TRandom::WordToFloat(frame.system->GetRandom().Next());
}

}  // namespace

bool FGetParticleParam::Evaluate(TParticleStack& particle, TParticleStackFrame& frame)
{
    // Members and registered functions share this node: an index of 0 or more copies a member, a
    // negative one runs the function in the same frame, so its result lands where the member's
    // value would.
    if (index >= 0)
        return PushMember(particle, frame);
    TParticleFunction* f = frame.GetFunction(index);
    return f != nullptr && f->Evaluate(particle, frame);
}

uint8_t FAssign::GetWidth(uint8_t, const uint8_t*) const { return 0; }
namespace {

// Writes the w floats x to the particle's floats from float b on.
bool AssignAt(TParticleStack& particle, const float* x, int w, float b)
{
    // A negative base is refused, since such numbers stand for registered functions. With 6 floats
    // in the particle, a 3-wide value at base 4 would end at 7, so Span returns null and nothing
    // is written.
    const int32_t at = ParticleInt(b);
    if (x == nullptr || at < 0)
        return false;
    float* dst = particle.Span(at, w);
    if (dst == nullptr)
        return false;
    CopyFloats(dst, x, w);
    return true;
}

// Writes operand 0 to the particle's floats from the float operand 1 names.
bool AssignOperands(TParticleStack& particle, TParticleStackFrame& frame)
{
    // The number of floats written is operand 0's own width.
    const float* x = frame.Operand(0);
    const float* bv = frame.Operand(1, 1);
    if (x == nullptr || bv == nullptr)
        return false;
    return AssignAt(particle, x, frame.OperandWidth(0), *bv);
}

}  // namespace

bool FAssign::Evaluate(TParticleStack& particle, TParticleStackFrame& frame)
{
    return frame.argc == 3 && AssignOperands(particle, frame);
}

bool FAssignConstant::Evaluate(TParticleStack& particle, TParticleStackFrame& frame)
{
    // When both constants fit on the stack, write what the two pushes would
    // and assign from there; otherwise take the steps one by one.
    TParticleStack& s = *frame.stack;
    // With top at 5, the constants become entries 5 and 6, top moves to 7 and base to 4, where the
    // value to assign lies. That value must exist, hence t >= 1, and both new entries must stay
    // below 255.
    const int t = frame.top;
    const int32_t at = s.offsets[t];
    if (t >= 1 && t + 1 < TParticleStack::kMaxEntries && s.values != nullptr && at >= 0 &&
        at + 2 <= s.floatCapacity) {
        const float b = base->value;
        s.values[at] = b;
        s.values[at + 1] = size->value;
        s.widths[t] = 1;
        s.widths[t + 1] = 1;
        s.offsets[t + 1] = at + 1;
        s.offsets[t + 2] = at + 2;
        s.count = t + 2;
        frame.top = uint8_t(t + 2);
        frame.base = uint8_t(t - 1);
        frame.argc = 3;
        const int w = s.widths[t - 1];
        return AssignAt(particle, s.Span(s.offsets[t - 1], w), w, b);
    }
    // The steps the runner takes for push, push, assign.
    frame.SetArgs(0);
    // Push writes at base, which SetArgs(0) has moved to the top. SetArgs(3) then reaches back
    // over both constants to the value, and fails if the stack was empty before them.
    if (!frame.Push(&base->value, 1) || !frame.Push(&size->value, 1) || !frame.SetArgs(3))
        return false;
    return AssignOperands(particle, frame);
}

uint8_t FAdd::GetWidth(uint8_t argc, const uint8_t* widths) const { return FirstWidth(argc, widths); }
bool FAdd::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    return PushPairwise(frame, [](float a, float b) { return a + b; });
}

uint8_t FSub::GetWidth(uint8_t argc, const uint8_t* widths) const { return FirstWidth(argc, widths); }
bool FSub::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    return PushPairwise(frame, [](float a, float b) { return a - b; });
}

uint8_t FMul::GetWidth(uint8_t argc, const uint8_t* widths) const { return FirstWidth(argc, widths); }
bool FMul::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    return PushScaled(frame, [](float a, float s) { return a * s; });
}

uint8_t FDiv::GetWidth(uint8_t argc, const uint8_t* widths) const { return FirstWidth(argc, widths); }
bool FDiv::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    // A zero divisor is not refused: the float division yields an infinity or a NaN, which is
    // pushed like any other value.
    return PushScaled(frame, [](float a, float s) { return a / s; });
}

uint8_t FUnm::GetWidth(uint8_t argc, const uint8_t* widths) const { return FirstWidth(argc, widths); }
bool FUnm::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    return frame.argc == 1 && PushMapped(frame, [](float a) { return -a; });
}

uint8_t FLt::GetWidth(uint8_t, const uint8_t*) const { return 1; }
bool FLt::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    return PushComparison(frame, [](float a, float b) { return a < b; });
}

uint8_t FLe::GetWidth(uint8_t, const uint8_t*) const { return 1; }
bool FLe::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    return PushComparison(frame, [](float a, float b) { return a <= b; });
}

uint8_t FIndex::GetWidth(uint8_t, const uint8_t*) const { return 1; }
bool FIndex::Evaluate(TParticleStack& particle, TParticleStackFrame& frame)
{
    float b, i;
    if (frame.argc != 2 || !ScalarOperand(frame, 0, b) || !ScalarOperand(frame, 1, i))
        return false;
    const int32_t ii = ParticleInt(i);
    // Indexes count from 1, so base 4 with index 2 reads float 5.
    const uint32_t k = uint32_t(ii) - 1u;
    const int32_t bi = ParticleInt(b);
    // The sign of the base selects the source: 0 or more is a float position in the particle,
    // below 0 a registered function.
    if (b >= 0.0f) {
        const uint32_t pos = uint32_t(bi & 0xFF) + k;
        const float* v = pos < uint32_t(particle.FloatTotal()) ? particle.Span(pos, 1) : nullptr;
        if (v == nullptr) {
            TFailure::Get()->Report(StrFormat("Out of range parameter index [%d]", ii).c_str(), __LINE__,
                                    kParticleReportFile);
            return false;
        }
        const float r = *v;
        return frame.Push(&r, 1);
    }
    TParticleFunction* f = frame.GetFunction(bi);
    if (f == nullptr)
        return false;
    // The comparison is unsigned, so index 0, which became the largest uint32_t, is refused along
    // with indexes that are too high.
    if (k >= f->GetWidth(0, nullptr)) {
        TFailure::Get()->Report(
            StrFormat("Out of range parameter index [%d] when indexing %s", ii, f->name).c_str(), __LINE__,
            kParticleReportFile);
        return false;
    }
    // The function runs at this node's first entry and may overwrite both operands, which is why b
    // and i were copied to locals beforehand.
    const uint8_t start = frame.base;
    frame.top = frame.base;
    frame.argc = 0;  // a registered function runs as a value with no operands
    float r = 0.0f;
    if (f->Evaluate(particle, frame) && frame.top > start) {
        // Whatever the function left above its first entry is ignored. The component is taken only
        // if that entry is wide enough; otherwise r keeps 0.0.
        frame.top = uint8_t(start + 1);
        frame.SetArgs(1);
        const float* v = frame.Operand(0, int(k) + 1);
        if (v != nullptr && frame.OperandWidth(0) > int(k))
            r = v[k];
    }
    // Evaluating the function moved base and top, so they go back to the first operand's entry,
    // where this node's own result belongs.
    frame.base = start;
    frame.top = start;
    frame.argc = 0;
    return frame.Push(&r, 1);
}

uint8_t FVIndex::GetWidth(uint8_t, const uint8_t*) const { return 1; }
bool FVIndex::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    if (frame.argc != 2)
        return false;
    const int w = frame.OperandWidth(0);
    const float* a = frame.Operand(0, 2 * w);
    const float* iv = frame.Operand(1, 1);
    if (a == nullptr || iv == nullptr)
        return false;
    // Subtracting 1 as unsigned turns index 0 into a huge number, so one test refuses both ends.
    // For (7, 8, 9), index 2 gives 8.
    const uint32_t k = uint32_t(ParticleInt(*iv)) - 1u;
    if (k >= uint32_t(w))
        return false;
    const float r = a[k];
    return frame.Push(&r, 1);
}

uint8_t FNewIndex::GetWidth(uint8_t, const uint8_t*) const { return 1; }
bool FNewIndex::Evaluate(TParticleStack& particle, TParticleStackFrame& frame)
{
    float b, i, x;
    if (frame.argc != 3 || !ScalarOperand(frame, 0, b) || !ScalarOperand(frame, 1, i) ||
        !ScalarOperand(frame, 2, x))
        return false;
    // A registered function cannot be assigned to, so a negative base is refused.
    const int32_t bi = ParticleInt(b);
    if (bi < 0)
        return false;
    // The sum is 64 bits wide so that an index below 1 can give a negative position, which Span
    // refuses, rather than wrapping. Base 4 with index 2 writes float 5.
    const int64_t pos = int64_t(bi & 0xFF) + int64_t(ParticleInt(i)) - 1;
    float* dst = particle.Span(pos, 1);
    if (dst == nullptr)
        return false;
    *dst = x;
    // The stored value is also the node's result, so unlike FAssign it leaves an entry on the
    // stack.
    return frame.Push(&x, 1);
}

uint8_t FTimeScale::GetWidth(uint8_t argc, const uint8_t* widths) const { return FirstWidth(argc, widths); }
bool FTimeScale::Evaluate(TParticleStack& particle, TParticleStackFrame& frame)
{
    // Milliseconds become seconds: after 250 ms the scale is 0.25, and (4, 8) turns into (1, 2).
    const float scale = float(particle.elapsedMs) / 1000.0f;
    return frame.argc == 1 && PushMapped(frame, [scale](float a) { return a * scale; });
}

uint8_t FAge::GetWidth(uint8_t, const uint8_t*) const { return 1; }
bool FAge::Evaluate(TParticleStack& particle, TParticleStackFrame& frame)
{
    if (frame.argc != 0)
        return false;
    // The age stays in milliseconds. A float holds whole numbers exactly up to 16,777,216, so
    // beyond about 4.6 hours single milliseconds are lost.
    const float r = float(particle.elapsedMs);
    return frame.Push(&r, 1);
}

uint8_t FExpire::GetWidth(uint8_t, const uint8_t*) const { return 1; }
bool FExpire::Evaluate(TParticleStack& particle, TParticleStackFrame& frame)
{
    float c;
    if (frame.argc != 1 || !ScalarOperand(frame, 0, c))
        return false;
    // The flag is only cleared here, never set, so with several of these nodes one non-zero
    // condition is enough. The node still returns true, so the rest of the program runs.
    float r = 0.0f;
    if (c != 0.0f) {  // a NaN is not 0.0 either
        particle.keep = false;
        r = 1.0f;
    }
    return frame.Push(&r, 1);
}

uint8_t FVec::GetWidth(uint8_t, const uint8_t*) const { return 1; }
bool FVec::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    // Takes one float per operand. Three 1-wide entries already lie side by side, so the copy
    // merely turns them into one 3-wide entry.
    const int n = frame.argc;
    if (n == 0 || n > 4)
        return false;
    return PushCopy(frame, 0, n);
}

uint8_t FHSL::GetWidth(uint8_t argc, const uint8_t* widths) const { return FirstWidth(argc, widths); }
bool FHSL::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    if (frame.argc != 1) {
        TFailure::Get()->Report(
            StrFormat("fHsl: Wrong number of parameters. Expecting 1, found %d", int(frame.argc)).c_str(),
            __LINE__, kParticleReportFile);
        return false;
    }
    const float* c = frame.OperandWidth(0) == 4 ? frame.Operand(0) : nullptr;
    if (c == nullptr) {
        TFailure::Get()->Report("fHsl: Parameter not a Color() value", __LINE__, kParticleReportFile);
        return false;
    }
    const TColor col = HslToColor(c[0], c[1], c[2], c[3]);
    // The components are copied by name, so the pushed order does not depend on how TColor is laid
    // out.
    const float r[4] = {col.r, col.g, col.b, col.a};
    return frame.Push(r, 4);
}

uint8_t FDistance::GetWidth(uint8_t, const uint8_t*) const { return 1; }
bool FDistance::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    float *a, *b;
    int w;
    if (!PairOperands(frame, a, b, w))
        return false;
    // For (1, 2) and (4, 6) the sum is 9 + 16 = 25 and the result 5.
    float sum = 0.0f;
    for (int i = 0; i < w; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    const float r = std::sqrt(sum);
    return frame.Push(&r, 1);
}

namespace {

bool Cycle(TParticleStackFrame& frame, uint32_t& counter, bool closed)
{
    // Both end values need one width, because the step count is read from the float right after
    // them, at 2 * w.
    if (frame.argc != 3 || frame.OperandWidth(0) != frame.OperandWidth(1))
        return false;
    const int w = frame.OperandWidth(0);
    const float* a = frame.Operand(0, 2 * w + 1);
    if (a == nullptr)
        return false;
    const float n = a[2 * w];
    const float k = float(counter);
    // From 0 to 12 in 4 steps, the open form gives 0, 3, 6, 9 and the closed form 0, 4, 8, 12: the
    // closed one reaches the end value, the open one stops a step short. The first component alone
    // is interpolated.
    const float t = k / (closed ? n - 1.0f : n);
    const float r = a[0] + t * (a[w] - a[0]);
    // Advances on every evaluation, so particles run one after another through the same node get
    // successive steps. At n it starts again from 0.
    counter = counter + 1;
    if (float(counter) >= n)
        counter = 0;
    return frame.Push(&r, 1);
}

}  // namespace

uint8_t FOpenCycle::GetWidth(uint8_t, const uint8_t*) const { return 1; }
bool FOpenCycle::Evaluate(TParticleStack&, TParticleStackFrame& frame) { return Cycle(frame, counter, false); }

uint8_t FClosedCycle::GetWidth(uint8_t, const uint8_t*) const { return 1; }
bool FClosedCycle::Evaluate(TParticleStack&, TParticleStackFrame& frame) { return Cycle(frame, counter, true); }

uint8_t FDebug::GetWidth(uint8_t, const uint8_t*) const { return 0; }
bool FDebug::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    str text = "Particle Values: ";
    for (int k = 0; k < frame.argc; ++k) {
        const int w = frame.OperandWidth(k);
        const float* v = frame.Operand(k);
        // An operand that cannot be read ends the list; what was gathered so far is still logged
        // and the program goes on.
        if (v == nullptr)
            break;
        text += "(";
        for (int i = 0; i < w; ++i) {
            if (i > 0)
                text += ",";
            text += StrFormat("%f", double(v[i]));
        }
        text += ") ";
    }
    TFailure::Get()->Log(text.c_str());
    return true;
}

uint8_t FAlpha::GetWidth(uint8_t, const uint8_t*) const { return 4; }
bool FAlpha::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    const int w = frame.OperandWidth(0);
    if (w < 3)
        return false;
    // The extra float is the first one of operand 1 and becomes the alpha. A 3-wide color gains it
    // as a fourth component; in a 4-wide one it replaces the old alpha.
    const float* c = frame.Operand(0, w + 1);
    if (c == nullptr)
        return false;
    const float r[4] = {c[0], c[1], c[2], c[w]};
    return frame.Push(r, 4);
}

uint8_t FRange::GetWidth(uint8_t argc, const uint8_t* widths) const { return FirstWidth(argc, widths); }
bool FRange::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    float *a, *b;
    int w;
    if (frame.system == nullptr || !PairOperands(frame, a, b, w) || frame.OperandWidth(1) != w)
        return false;
    // Each component takes its own draw. Between (0, 10) and (1, 20), draws of 0.5 and 0.25 give
    // (0.5, 12.5).
    float r[4];
    for (int i = 0; i < w; ++i)
        r[i] = a[i] + Uniform(frame) * (b[i] - a[i]);
    return frame.Push(r, w);
}

uint8_t FPick::GetWidth(uint8_t argc, const uint8_t* widths) const { return FirstWidth(argc, widths); }
bool FPick::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    if (frame.system == nullptr || frame.argc == 0)
        return false;
    // With 3 operands, a draw of 0.7 gives 2.1 and so operand 2. GetWidth reports operand 0's
    // width, so the choices should share one width for the result to match it.
    int k = int(frame.system->GetRandom().Real53() * frame.argc);
    if (k >= frame.argc)
        k = frame.argc - 1;
    return PushCopy(frame, k);
}

uint8_t FSelect::GetWidth(uint8_t argc, const uint8_t* widths) const { return FirstWidth(argc, widths); }
bool FSelect::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    float kf;
    if (frame.argc < 2 || !ScalarOperand(frame, 0, kf))
        return false;
    // The selector counts from 0 over the operands after it: with selector 1 and values a and b, b
    // is pushed. A selector outside the list returns false.
    const int32_t k = ParticleInt(kf);
    if (k < 0 || k >= frame.argc - 1)
        return false;
    return PushCopy(frame, 1 + k);
}

uint8_t FFade::GetWidth(uint8_t argc, const uint8_t* widths) const
{
    // Operand 0 is the time, so the width comes from the first value after it.
    return argc > 1 && widths != nullptr ? widths[1] : 0;
}
bool FFade::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    const int c = frame.argc;
    float t;
    if (c < 2 || !ScalarOperand(frame, 0, t))
        return false;
    if (t < 0.0f)
        t = 0.0f;
    // The operands are the time, then values and durations in turn. For time 3 and the list v0, 2,
    // v1, 4, v2, the loop uses up the 2, leaves t = 1 at v1 and stops at duration 4; the result
    // lies a quarter of the way from v1 to v2.
    const int w = frame.OperandWidth(1);
    int j = 1;  // the current value
    float d = 0.0f;
    while (j + 1 < c) {
        const float* dv = frame.Operand(j + 1, 1);
        if (dv == nullptr)
            return false;
        d = *dv;
        // Leaving here means d is greater than t, which is at least 0, so the division below never
        // meets a zero duration. A zero duration is passed over at once, which makes a hard step.
        if (d > t)
            break;
        t -= d;
        j += 2;
    }
    // The time has run past the last duration, or no value follows the current one, so the current
    // value is held.
    if (j >= c - 2)
        return PushCopy(frame, j, w);
    float r[4];
    const float* p = frame.Operand(j, w);
    // Spans the duration and the next value together. The next value is read with operand 1's
    // width, so all values need that width and durations must be 1 wide.
    const float* q = frame.Operand(j + 1, 1 + w);
    if (p == nullptr || q == nullptr)
        return false;
    q += 1;  // the float right after the duration
    for (int i = 0; i < w; ++i)
        r[i] = p[i] + (t / d) * (q[i] - p[i]);
    return frame.Push(r, w);
}

uint8_t F2dRadius::GetWidth(uint8_t, const uint8_t*) const { return 2; }
bool F2dRadius::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    float r;
    if (frame.system == nullptr || frame.argc < 1 || frame.argc > 2 || !ScalarOperand(frame, 0, r))
        return false;
    if (frame.argc == 2 && frame.OperandWidth(1) != 2)
        return false;
    // One draw picks the angle while r stays fixed, so results lie on the circle of radius r, not
    // inside it. A draw of 0.25 gives a quarter turn, about (0, r).
    const float theta = 2.0f * Uniform(frame) * 3.1415927f;
    const float v[2] = {std::cos(theta) * r, std::sin(theta) * r};
    return frame.Push(v, 2);
}

uint8_t F2dRotation::GetWidth(uint8_t, const uint8_t*) const { return 2; }
bool F2dRotation::Evaluate(TParticleStack&, TParticleStackFrame& frame)
{
    float theta;
    if (!ScalarOperand(frame, 0, theta))
        return false;
    // The angle is in radians and the result is a unit vector: 0 gives (1, 0).
    const float v[2] = {std::cos(theta), std::sin(theta)};
    return frame.Push(v, 2);
}

}  // namespace TR50
