/*
 * Build follows the run list once on a model stack of widths and offsets, turning each node it
 * knows into a step with fixed positions. Run carries those steps out, each over the whole batch
 * before the next begins, in a scratch area of m_stackFloats floats per particle. A branch in
 * Build and its case in Run belong together: the branch settles bounds and that operands were
 * written, and Run checks neither again. Build has to be repeated when the run list or the
 * particle size changes.
 */
#include "core/anim/particlearray.h"

#include <algorithm>
#include <memory>
#include <typeinfo>

#include "core/anim/particlenodes.h"

namespace TR50 {

namespace {

// The value stack of one particle's run as the runner leaves it, widths and
// offsets only, and which floats the run has written so far.
struct TStackShape {
    int top = 0;
    int base = 0;
    int argc = 0;
    // offsets[top] is the next free float, so a push also sets the start of the entry after its
    // own; the extra slot is for that. After a vec2 and a scalar the offsets are 0, 2, 3.
    int32_t offsets[TParticleStack::kMaxEntries + 1] = {};
    uint8_t widths[TParticleStack::kMaxEntries + 1] = {};
    // Flags stay set when an entry is popped: a float left by an earlier step of the same run
    // holds a value of this same particle, so it may be read again.
    bool written[TParticleStack::kStackFloats] = {};
    int floatsUsed = 0;

    bool SetArgs(int n) {
        if (n < 0 || top < n)
            return false;
        base = top - n;
        argc = n;
        return true;
    }
    // The first float of operand k when its n floats lie on the stack,
    // else -1 (as TParticleStackFrame::Operand answers null).
    int Operand(int k, int n) const {
        const int entry = base + k;
        if (k < 0 || entry > TParticleStack::kMaxEntries)
            return -1;
        const int32_t first = offsets[entry];
        if (first < 0 || n < 0 || first + n > TParticleStack::kStackFloats)
            return -1;
        return first;
    }
    int Width(int k) const { return widths[uint8_t(base + k)]; }
    // Whether floats first .. first + n - 1 were all written in this run.
    bool Written(int first, int n) {
        for (int i = 0; i < n; ++i)
            if (!written[first + i])
                return false;
        floatsUsed = std::max(floatsUsed, first + n);
        return true;
    }
    void Write(int first, int n) {
        for (int i = 0; i < n; ++i)
            written[first + i] = true;
        floatsUsed = std::max(floatsUsed, first + n);
    }
    // Push of a value `width` wide: its first float, or -1 where Push fails.
    int Push(int width) {
        // The result goes where operand 0 began and so replaces the operands. With a vec2 at
        // floats 0 and 1 and a scalar at 2, a product two floats wide lands on 0 and 1, and the
        // next entry starts at 2.
        if (width < 1 || width > TParticleStack::kMaxWidth || base >= TParticleStack::kMaxEntries)
            return -1;
        const int32_t at = offsets[base];
        if (at < 0 || at + width > TParticleStack::kStackFloats)
            return -1;
        widths[base] = uint8_t(width);
        offsets[base + 1] = at + width;
        Write(at, width);
        base = base + 1;
        return at;
    }
};

// Answers of the step builders: the step was made, the node fails for
// every particle (the program ends there), or the program needs the runner.
enum class TMade { kStep, kEnd, kRunner };

template <class T>
bool IsPush(const TParticleFunction& node, int& width, float* value)
{
    // The exact type is compared, so a class derived from FPush<T>, which could evaluate
    // differently, is not taken for a constant.
    if (typeid(node) != typeid(FPush<T>))
        return false;
    width = int(sizeof(T) / sizeof(float));
    const T& v = static_cast<const FPush<T>&>(node).value;
    std::copy_n(reinterpret_cast<const float*>(&v), width, value);
    return true;
}

}  // namespace

void TParticleArrayProgram::Clear()
{
    m_steps.clear();
    m_fadeOffsets.clear();
    m_stack.clear();
    m_stackFloats = 0;
    m_usable = false;
}

bool TParticleArrayProgram::Build(const TParticleRunList& run, int particleFloats)
{
    Clear();
    auto shape = std::make_unique<TStackShape>();
    TStackShape& s = *shape;
    const size_t n = run.nodes.size();
    TMade made = TMade::kStep;
    for (size_t i = 0; i < n && made == TMade::kStep; ++i) {
        // Too few entries stop every particle alike. made is still kStep here, so the steps
        // gathered so far remain a usable program.
        if (!s.SetArgs(run.argCounts[i]))
            break;
        const TParticleFunction& node = *run.nodes[i];
        const std::type_info& type = typeid(node);
        TStep step;
        // Stays in force for a node type that no branch below handles, which sends the whole
        // program to the runner.
        made = TMade::kRunner;
        int width = 0;
        // A node that reads its operands and pushes one value of width w:
        // the operand reads, then the push.
        auto pushResult = [&](TOp op, int w) {
            // Callers do their reads before this push. It marks the result's floats as written,
            // which could otherwise hide that an operand's floats were not.
            const int out = s.Push(w);
            if (out < 0)
                return TMade::kEnd;
            step.op = op;
            step.width = uint8_t(w);
            step.out = uint16_t(out);
            return TMade::kStep;
        };
        // Operand k read as n floats: its first float in `at`; kEnd when it
        // is off the stack, kRunner when it reads floats not written yet.
        auto read = [&](int k, int count, uint16_t& at) {
            const int first = s.Operand(k, count);
            if (first < 0)
                return TMade::kEnd;
            if (!s.Written(first, count))
                return TMade::kRunner;
            at = uint16_t(first);
            return TMade::kStep;
        };
        if (IsPush<float>(node, width, step.value) || IsPush<TVec2>(node, width, step.value) ||
            IsPush<TVec3>(node, width, step.value) || IsPush<TVec4>(node, width, step.value)) {
            made = pushResult(kPush, width);
        } else if (type == typeid(FGetParticleParam)) {
            const auto& get = static_cast<const FGetParticleParam&>(node);
            if (get.index < 0)
                made = TMade::kRunner;  // a registered function
            else if ((get.index & 0xFF) + get.width > particleFloats)
                made = TMade::kEnd;
            else {
                step.member = uint16_t(get.index & 0xFF);
                made = pushResult(kMember, get.width);
            }
        } else if (type == typeid(FAdd) || type == typeid(FSub)) {
            if (s.argc != 2)
                made = TMade::kEnd;
            else {
                // Both operands are read as one stretch of 2 * w floats from operand 0, so the
                // second is taken to be as wide as the first. For a vec2 at float 0 plus a scalar
                // at 2 that is floats 0 to 3; if float 3 was not written before, the runner takes
                // over.
                const int w = s.Width(0);
                made = read(0, 2 * w, step.a);
                if (made == TMade::kStep)
                    made = pushResult(type == typeid(FAdd) ? kAdd : kSub, w);
            }
        } else if (type == typeid(FMul) || type == typeid(FDiv)) {
            if (s.argc != 2 || s.Width(1) != 1)
                made = TMade::kEnd;
            else {
                const int w = s.Width(0);
                made = read(1, 1, step.b);
                if (made == TMade::kStep)
                    made = read(0, w, step.a);
                if (made == TMade::kStep)
                    made = pushResult(type == typeid(FMul) ? kMul : kDiv, w);
            }
        } else if (type == typeid(FUnm) || type == typeid(FTimeScale)) {
            if (s.argc != 1)
                made = TMade::kEnd;
            else {
                const int w = s.Width(0);
                made = read(0, w, step.a);
                if (made == TMade::kStep)
                    made = pushResult(type == typeid(FUnm) ? kUnm : kTimeScale, w);
            }
        } else if (type == typeid(FAge)) {
            made = s.argc != 0 ? TMade::kEnd : pushResult(kAge, 1);
        } else if (type == typeid(FExpire)) {
            if (s.argc != 1 || s.Width(0) != 1)
                made = TMade::kEnd;
            else {
                made = read(0, 1, step.a);
                // The node expires the particle before its push; a push that
                // fails would leave that to the runner.
                if (made == TMade::kStep && pushResult(kExpire, 1) != TMade::kStep)
                    made = TMade::kRunner;
            }
        } else if (type == typeid(FLt) || type == typeid(FLe)) {
            if (s.argc != 2 || s.Width(0) != 1 || s.Width(1) != 1)
                made = TMade::kEnd;
            else {
                made = read(0, 1, step.a);
                if (made == TMade::kStep)
                    made = read(1, 1, step.b);
                if (made == TMade::kStep)
                    made = pushResult(type == typeid(FLt) ? kLess : kLessEqual, 1);
            }
        } else if (type == typeid(FVec)) {
            const int count = s.argc;
            if (count == 0 || count > 4)
                made = TMade::kEnd;
            else {
                // Each operand is taken as one float. The result starts at the same place, so
                // three scalars at floats 0 to 2 stay where they are and only turn from three
                // entries into one of width 3.
                made = read(0, count, step.a);
                if (made == TMade::kStep)
                    made = pushResult(kCopy, count);
            }
        } else if (type == typeid(FFade)) {
            const int c = s.argc;
            uint16_t t = 0;
            if (c < 2 || s.Width(0) != 1)
                made = TMade::kEnd;
            else
                made = read(0, 1, t);
            if (made == TMade::kStep) {
                const int w = s.Width(1);
                step.fade = uint32_t(m_fadeOffsets.size());
                // Stores one offset more than there are operands, because with an odd count the
                // walk can end at j equal to c: for c 3, passing the duration at operand 2 leads
                // to j 3.
                for (int k = 0; k <= c; ++k)
                    m_fadeOffsets.push_back(uint16_t(std::max(0, s.offsets[s.base + k])));
                // Every place the walk over the durations can stop, and what
                // the node reads there; a read that fails for only some
                // particles needs the runner.
                for (int j = 1; made == TMade::kStep; j += 2) {
                    if (j + 1 < c) {
                        uint16_t d;
                        if (read(j + 1, 1, d) != TMade::kStep)
                            made = TMade::kRunner;
                    }
                    uint16_t at;
                    if (made == TMade::kStep && read(j, w, at) != TMade::kStep)
                        made = TMade::kRunner;
                    // A walk that stops between two values also needs the second one, which Run
                    // reads right after the duration, hence 1 + w floats.
                    if (made == TMade::kStep && j < c - 2 && read(j + 1, 1 + w, at) != TMade::kStep)
                        made = TMade::kRunner;
                    if (!(j + 1 < c))
                        break;
                }
                if (made == TMade::kStep) {
                    step.argc = uint8_t(c);
                    made = pushResult(kFade, w);
                }
            }
        } else if (type == typeid(FAssignConstant)) {
            const auto& assign = static_cast<const FAssignConstant&>(node);
            // The value is already at entry t - 1, and the two constants go on top as t and t + 1.
            // With a vec2 at entry 0 and t 1, they take floats 2 and 3, and base 0 leaves the
            // stack empty, since an assignment pushes nothing.
            const int t = s.top;
            const int32_t at = s.offsets[t];
            if (!(t >= 1 && t + 1 < TParticleStack::kMaxEntries && at >= 0 &&
                  at + 2 <= TParticleStack::kStackFloats)) {
                made = TMade::kRunner;  // the node's step-by-step form
            } else {
                step.value[0] = assign.base->value;
                step.value[1] = assign.size->value;
                s.Write(at, 2);
                s.widths[t] = 1;
                s.widths[t + 1] = 1;
                s.offsets[t + 1] = at + 1;
                s.offsets[t + 2] = at + 2;
                s.top = t + 2;
                s.base = t - 1;
                s.argc = 3;
                const int w = s.widths[t - 1];
                // The copy is as wide as the value's own entry. The end position is summed in 64
                // bits, so a base near the int32_t limit cannot wrap and pass the test.
                const int32_t to = ParticleInt(step.value[0]);
                made = read(0, w, step.a);
                if (made == TMade::kStep && (to < 0 || int64_t(to) + w > particleFloats))
                    made = TMade::kEnd;
                if (made == TMade::kStep) {
                    step.op = kAssignConst;
                    step.width = uint8_t(w);
                    step.out = uint16_t(at);
                    step.member = uint16_t(to);
                }
            }
        }
        if (made == TMade::kStep) {
            m_steps.push_back(step);
            // Drops the operands. After a push, base is one past the result: two operands under
            // top 3 give base 1, then 2 once pushed, so top becomes 2.
            s.top = s.base;
        }
    }
    // Only kRunner discards the work. After kEnd the steps before the failing node are kept, and
    // particles keep what those steps assign.
    if (made == TMade::kRunner) {
        Clear();
        return false;
    }
    m_stackFloats = std::max(1, shape->floatsUsed);
    m_stack.assign(size_t(kBatch) * size_t(m_stackFloats), 0.0f);
    m_usable = true;
    return true;
}

// Within a step, s moves on by one stack area per particle, and only that particle's area and
// floats are touched. Particles beyond kBatch are neither run nor given a keep value, so the
// caller must split larger sets.
void TParticleArrayProgram::Run(float* const* particles, int count, uint32_t elapsedMs, uint8_t* keep)
{
    count = std::min(count, kBatch);
    std::fill(keep, keep + count, uint8_t(1));
    const int stride = m_stackFloats;
    float* const stack = m_stack.data();
    // For 16 elapsed, kAge yields 16, the time step rather than how long the particle has lived,
    // and kTimeScale multiplies by 0.016.
    const float ms = float(elapsedMs);
    const float scale = float(elapsedMs) / 1000.0f;
    for (const TStep& step : m_steps) {
        const int w = step.width;
        float* s = stack;
        switch (step.op) {
        case kPush:
            for (int p = 0; p < count; ++p, s += stride)
                CopyFloats(s + step.out, step.value, w);
            break;
        case kMember:
            for (int p = 0; p < count; ++p, s += stride)
                CopyFloats(s + step.out, particles[p] + step.member, w);
            break;
        case kAdd:
        case kSub: {
            const bool add = step.op == kAdd;
            for (int p = 0; p < count; ++p, s += stride) {
                const float* a = s + step.a;
                float r[4];
                for (int i = 0; i < w; ++i)
                    r[i] = add ? a[i] + a[w + i] : a[i] - a[w + i];
                CopyFloats(s + step.out, r, w);
            }
            break;
        }
        case kMul:
        case kDiv: {
            const bool mul = step.op == kMul;
            for (int p = 0; p < count; ++p, s += stride) {
                const float* a = s + step.a;
                const float k = s[step.b];
                float r[4];
                for (int i = 0; i < w; ++i)
                    r[i] = mul ? a[i] * k : a[i] / k;
                CopyFloats(s + step.out, r, w);
            }
            break;
        }
        case kUnm:
        case kTimeScale: {
            const bool unm = step.op == kUnm;
            for (int p = 0; p < count; ++p, s += stride) {
                const float* a = s + step.a;
                float r[4];
                for (int i = 0; i < w; ++i)
                    r[i] = unm ? -a[i] : a[i] * scale;
                CopyFloats(s + step.out, r, w);
            }
            break;
        }
        case kAge:
            for (int p = 0; p < count; ++p, s += stride)
                s[step.out] = ms;
            break;
        case kExpire:
            for (int p = 0; p < count; ++p, s += stride) {
                float r = 0.0f;
                // An expired particle still goes through the steps that follow, and none of them
                // sets keep back to 1.
                if (s[step.a] != 0.0f) {
                    keep[p] = 0;
                    r = 1.0f;
                }
                s[step.out] = r;
            }
            break;
        case kLess:
            for (int p = 0; p < count; ++p, s += stride)
                s[step.out] = s[step.a] < s[step.b] ? 1.0f : 0.0f;
            break;
        case kLessEqual:
            for (int p = 0; p < count; ++p, s += stride)
                s[step.out] = s[step.a] <= s[step.b] ? 1.0f : 0.0f;
            break;
        case kCopy:
            for (int p = 0; p < count; ++p, s += stride) {
                float r[4];
                CopyFloats(r, s + step.a, w);
                CopyFloats(s + step.out, r, w);
            }
            break;
        case kFade: {
            const uint16_t* off = m_fadeOffsets.data() + step.fade;
            const int c = step.argc;
            for (int p = 0; p < count; ++p, s += stride) {
                float t = s[off[0]];
                if (t < 0.0f)
                    t = 0.0f;
                int j = 1;
                float d = 0.0f;
                // Operands are the time, then values and durations in turn. For t, A, 1, B, 2, C
                // and a time of 2, the first duration is passed, leaving t 1 and j 3; the second
                // stops the walk, so the result is halfway from B to C. From a time of 3 on, j
                // reaches 5 and the result is C.
                while (j + 1 < c) {
                    d = s[off[j + 1]];
                    // Stopping needs d above t, and t is at least 0, so the division below has no
                    // zero divisor. A duration of 0 is passed over.
                    if (d > t)
                        break;
                    t -= d;
                    j += 2;
                }
                float r[4];
                if (j >= c - 2) {
                    CopyFloats(r, s + off[j], w);
                } else {
                    const float* a = s + off[j];
                    const float* b = s + off[j + 1] + 1;  // the float right after the duration
                    for (int i = 0; i < w; ++i)
                        r[i] = a[i] + (t / d) * (b[i] - a[i]);
                }
                CopyFloats(s + step.out, r, w);
            }
            break;
        }
        case kAssignConst:
            for (int p = 0; p < count; ++p, s += stride) {
                // Build marked these two floats as written, so a later step may read them; they
                // must be stored although the copy itself does not use them.
                s[step.out] = step.value[0];
                s[step.out + 1] = step.value[1];
                CopyFloats(particles[p] + step.member, s + step.a, w);
            }
            break;
        }
    }
}

}  // namespace TR50
