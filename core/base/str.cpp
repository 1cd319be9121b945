// The string value: records, copy on write, code-point positions with a
// position cache, search and replace, and printf formatting.
//
// Every walk over the bytes is bounded by the record's byte length and
// stops at a NUL inside a multi-byte sequence, so malformed UTF-8 (a lead
// byte with too few continuation bytes, stray continuation bytes) is safe to
// hold and to index. Stepping backwards is only used on text known to be
// well-formed, where it agrees with stepping forwards.
#include "core/base/str.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>
#include <vector>

namespace TR50 {

namespace {

// Largest byte length a record holds; longer inputs are refused so that the
// 32-bit counts never overflow.
constexpr int64_t kMaxBytes = 0x7FFFFF00;

// Each thread draws its number from the shared counter on its first call and keeps it in
// thread-local storage. Relaxed order is enough, since the numbers need only differ and guard no
// other data.
int32_t CurrentThreadIdentity()
{
    static std::atomic<int32_t> next{1};
    thread_local int32_t identity = next.fetch_add(1, std::memory_order_relaxed);
    return identity;
}

// Sequence length announced by a lead byte.
inline int LeadLength(unsigned char c)
{
    // A continuation byte (0x80 to 0xBF) falls through to 1, so a stray one is stepped over as a
    // position of its own.
    return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

// Bytes the sequence at p takes: the announced length, cut short at end and
// at a NUL among the following bytes.
inline int SeqLen(const unsigned char* p, const unsigned char* end)
{
    // The result is at least 1, so every walk built on it moves forward; p must lie before end
    // because *p is read at once. The bytes E2 82 at the very end of the text give 2, although the
    // lead byte announces 3.
    int n = LeadLength(*p);
    int i = 1;
    while (i < n && p + i < end && p[i] != 0)
        ++i;
    return i;
}

// Decodes the sequence at p (of seqLen bytes as SeqLen measured it); 0 for a
// malformed or truncated sequence.
codepoint DecodeSeq(const unsigned char* p, int seqLen)
{
    // Whole bytes are added up below, marker bits included, and offsets[n] is the sum of those
    // markers. For two bytes that is (0xC0 << 6) + 0x80 = 0x3080: C3 A9 adds up to 0x3169, and
    // taking off 0x3080 leaves 0xE9.
    static const uint32_t offsets[5] = {0, 0, 0x3080u, 0xE2080u, 0x3C82080u};
    unsigned char lead = p[0];
    int n = LeadLength(lead);
    if (n == 1)
        return lead < 0x80 ? lead : 0;
    // Must come before the loop, which reads n bytes and would run past the measured sequence if
    // it was cut short.
    if (seqLen < n)
        return 0;
    uint32_t cp = lead;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0x80) == 0)
            return 0;
        cp = (cp << 6) + p[i];
    }
    return static_cast<codepoint>(cp - offsets[n]);
}

// Folds ASCII letters only. Bytes from 0x80 up pass unchanged, so it can run over UTF-8 byte by
// byte without harming a multi-byte sequence.
inline unsigned char LowerByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Position goes in the low half and byte offset in the high half, so one atomic store publishes
// both and a reader on another thread never pairs one position with another's offset. Zero means
// position 0 at offset 0, which holds for any text.
inline uint64_t PackCache(int32_t position, int32_t offset)
{
    return static_cast<uint32_t>(position) | (static_cast<uint64_t>(static_cast<uint32_t>(offset)) << 32);
}

// Header and text share one malloc block, so a single free in str::Release returns both. The
// caller receives an empty, well-formed record holding one reference. Running out of memory ends
// the process, so callers need no null check. The capacity includes the closing NUL.
TStrRecord* NewRecord(int64_t capacity)
{
    if (capacity < 1)
        capacity = 1;
    void* memory = malloc(sizeof(TStrRecord) + static_cast<size_t>(capacity));
    if (!memory) {
        fprintf(stderr, "str: out of memory allocating %lld bytes\n", static_cast<long long>(capacity));
        abort();
    }
    TStrRecord* rec = new (memory) TStrRecord;
    // The text area begins directly behind the header.
    rec->buffer = reinterpret_cast<char*>(rec + 1);
    rec->buffer[0] = '\0';
    rec->refCount.store(1, std::memory_order_relaxed);
    rec->length.store(0, std::memory_order_relaxed);
    rec->byteLength.store(0, std::memory_order_relaxed);
    rec->capacity = static_cast<int32_t>(capacity);
    rec->positionCache.store(0, std::memory_order_relaxed);
    rec->creatingThread = CurrentThreadIdentity();
    rec->wellFormed.store(1, std::memory_order_relaxed);
    return rec;
}

// A record holding count bytes (NUL appended) with capacity at least minCapacity.
TStrRecord* RecordFromBytes(const char* bytes, int64_t count, int64_t minCapacity)
{
    TStrRecord* rec = NewRecord(std::max(count + 1, minCapacity));
    if (count > 0)
        memcpy(rec->buffer, bytes, static_cast<size_t>(count));
    rec->buffer[count] = '\0';
    rec->byteLength.store(static_cast<int32_t>(count), std::memory_order_relaxed);
    // Zero or one byte can be judged on the spot: a single byte is one position, and well-formed
    // only if it is ASCII.
    if (count == 0) {
        rec->length.store(0, std::memory_order_relaxed);
    } else if (count == 1) {
        rec->length.store(1, std::memory_order_relaxed);
        rec->wellFormed.store(static_cast<unsigned char>(bytes[0]) < 0x80 ? 1 : 0, std::memory_order_relaxed);
    } else {
        // -1 means "not known yet". ScanRecord fills both values on first demand, so text whose
        // length is never asked for is never walked.
        rec->length.store(-1, std::memory_order_relaxed);
        rec->wellFormed.store(-1, std::memory_order_relaxed);
    }
    return rec;
}

// A negative stored count is replaced by strlen and written back through the const pointer. The
// field is atomic and the text is the same for all sharers, so threads that race here store the
// same number.
int32_t RecordByteLength(const TStrRecord* rec)
{
    int32_t n = rec->byteLength.load(std::memory_order_relaxed);
    if (n < 0) {
        n = static_cast<int32_t>(strlen(rec->buffer));
        const_cast<TStrRecord*>(rec)->byteLength.store(n, std::memory_order_relaxed);
    }
    return n;
}

// Counts the code points and checks that forward and backward stepping
// agree (every sequence complete, no stray continuation byte).
void ScanRecord(const TStrRecord* rec)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(rec->buffer);
    const unsigned char* end = p + RecordByteLength(rec);
    int32_t count = 0;
    bool good = true;
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
        } else {
            int n = SeqLen(p, end);
            // Two faults show without looking at the following bytes: a stray continuation byte in
            // lead position, and a sequence cut short by the end or a NUL. The loop below then
            // checks that each following byte has the form 10xxxxxx.
            if (c < 0xC0 || n < LeadLength(c))
                good = false;
            for (int i = 1; i < n && good; ++i)
                if ((p[i] & 0xC0) != 0x80)
                    good = false;
            p += n;
        }
        ++count;
    }
    // The record is logically const; these two fields merely remember facts about its text, so
    // filling them in while others share the record changes nothing they can observe in the
    // string.
    TStrRecord* writable = const_cast<TStrRecord*>(rec);
    writable->length.store(count, std::memory_order_relaxed);
    writable->wellFormed.store(good ? 1 : 0, std::memory_order_relaxed);
}

// Gives the count in code points, scanning the text once when it is still unknown.
int32_t RecordLength(const TStrRecord* rec)
{
    int32_t n = rec->length.load(std::memory_order_relaxed);
    if (n < 0) {
        ScanRecord(rec);
        n = rec->length.load(std::memory_order_relaxed);
    }
    return n;
}

// Callers ask this before stepping backwards or adding up lengths. An unknown state costs one full
// scan, which refreshes the length too.
bool RecordWellFormed(const TStrRecord* rec)
{
    int8_t w = rec->wellFormed.load(std::memory_order_relaxed);
    if (w < 0) {
        ScanRecord(rec);
        w = rec->wellFormed.load(std::memory_order_relaxed);
    }
    return w == 1;
}

// Length bookkeeping after appending text b to text a: the counts add up
// only when a ends on a complete sequence, which well-formed text does.
void CombineLengths(TStrRecord* rec, int32_t aLength, int8_t aWell, int32_t bLength, int8_t bWell)
{
    // If a is the lone byte E2 and b is 82 AC, the separate lengths are 1 and 2, yet the joined
    // bytes form one code point, so the sum would be wrong. A malformed b does no harm to the sum,
    // because it starts on a boundary; it just makes the whole malformed.
    if (aWell == 1 && aLength >= 0 && bLength >= 0) {
        rec->length.store(aLength + bLength, std::memory_order_relaxed);
        rec->wellFormed.store(bWell == 1 ? 1 : (bWell == 0 ? 0 : -1), std::memory_order_relaxed);
    } else {
        rec->length.store(-1, std::memory_order_relaxed);
        rec->wellFormed.store(-1, std::memory_order_relaxed);
    }
}

std::mutex& CollateLock()
{
    static std::mutex* lock = new std::mutex;  // never destroyed: strings compare during exit
    return *lock;
}
TStrCollateProvider g_collateProvider = nullptr;
bool g_collateLookedUp = false;

// The first comparison that gets this far looks the function up, and the static keeps the answer,
// null included, for the rest of the process. The provider must not compare two different
// non-empty strings through str::Compare, as that would re-enter this initialiser.
TStrCollateFunc GetCollate()
{
    static const TStrCollateFunc collate = [] {
        TStrCollateProvider provider;
        {
            // Setting the flag and reading the provider under one lock means a registration is
            // either seen here or refused by SetStrCollateProvider. The provider runs after the
            // lock is released, so it may take that lock itself.
            std::lock_guard<std::mutex> guard(CollateLock());
            g_collateLookedUp = true;
            provider = g_collateProvider;
        }
        return provider ? provider() : nullptr;
    }();
    return collate;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free UTF-8 helpers

int Utf8Encode(codepoint cp, char* out)
{
    // Returns the number of bytes written, or 0 for a value it refuses; out needs room for 4 bytes
    // and gets no NUL. Zero is encoded as one zero byte, so the string methods filter it out
    // before calling.
    if (cp < 0 || cp > 0x10FFFF || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    uint32_t c = static_cast<uint32_t>(cp);
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    // For example 0x20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Decodes just the first sequence. Null, an empty text and a malformed sequence all give 0, so the
// result alone can't tell them apart.
codepoint Utf8Decode(const char* bytes)
{
    if (!bytes)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    // The following-byte check stops at a NUL before reading past it.
    int n = LeadLength(p[0]);
    int have = 1;
    while (have < n && (p[have] & 0x80) != 0)
        ++have;
    if (n > 1 && have < n)
        return 0;
    return DecodeSeq(p, have);
}

// Counts sequences up to the terminating NUL.
int Utf8Length(const char* bytes)
{
    if (!bytes)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    // The highest address serves as the end, so the NUL alone bounds the walk. That works because
    // SeqLen stops at a NUL inside a sequence and so can't step over the terminator.
    const unsigned char* unbounded = reinterpret_cast<const unsigned char*>(UINTPTR_MAX);
    int count = 0;
    while (*p) {
        p += SeqLen(p, unbounded);
        ++count;
    }
    return count;
}

// Measures the bytes of the first n code points, or of the whole text when it is shorter: "aé"
// gives 3 for n = 2 and also for n = 9.
int Utf8ByteCount(const char* bytes, int n)
{
    if (!bytes)
        return 0;
    const unsigned char* start = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* p = start;
    const unsigned char* unbounded = reinterpret_cast<const unsigned char*>(UINTPTR_MAX);
    for (int i = 0; i < n && *p; ++i)
        p += SeqLen(p, unbounded);
    return static_cast<int>(p - start);
}

// Anything outside ASCII gives 0 rather than itself, so a caller that wants to keep such
// characters must test for them first.
codepoint CharToLowerAscii(codepoint c)
{
    if (c < 0 || c >= 128)
        return 0;
    return LowerByte(static_cast<unsigned char>(c));
}

bool IsDigitAscii(codepoint c)
{
    return c >= '0' && c <= '9';
}

// Works until the first lookup in GetCollate; afterwards it returns false and changes nothing, so
// the sort order can't switch while strings are already ordered by it.
bool SetStrCollateProvider(TStrCollateProvider provider)
{
    std::lock_guard<std::mutex> guard(CollateLock());
    if (g_collateLookedUp)
        return false;
    g_collateProvider = provider;
    return true;
}

// ---------------------------------------------------------------------------
// Construction and release

str::str(const char* text)
{
    // Null text gives an empty record with a little room, while text over the limit leaves no
    // record at all. Both read as length 0, so methods must allow for a null m_rec.
    if (!text) {
        m_rec = NewRecord(16);
        return;
    }
    size_t n = strlen(text);
    if (n > static_cast<size_t>(kMaxBytes)) {
        m_rec = nullptr;
        return;
    }
    m_rec = RecordFromBytes(text, static_cast<int64_t>(n), 0);
}

str::str(const char* bytes, int count)
{
    if (!bytes || count < 0) {
        m_rec = nullptr;
        return;
    }
    m_rec = RecordFromBytes(bytes, count, 16);
}

// Zero and code points that Utf8Encode refuses leave the string without a record.
str::str(codepoint cp) : m_rec(nullptr)
{
    char bytes[4];
    int n = cp == 0 ? 0 : Utf8Encode(cp, bytes);
    if (n == 0)
        return;
    m_rec = RecordFromBytes(bytes, n, 16);
    // The encoder has just produced one complete sequence, so the unknown marks RecordFromBytes
    // leaves for several bytes can be settled without a scan.
    m_rec->length.store(1, std::memory_order_relaxed);
    m_rec->wellFormed.store(1, std::memory_order_relaxed);
}

// fetch_sub returns the old count, so 1 means this was the last owner. The acquire-release order
// makes what other owners did with the record visible before it is freed. Explicit destructor and
// free match the placement new and malloc in NewRecord.
void str::Release(TStrRecord* rec) noexcept
{
    if (rec && rec->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        rec->~TStrRecord();
        free(rec);
    }
}

// Takes over the reference the caller holds on rec without raising the count, so the caller must
// not release it again. The reference to the former record is dropped.
void str::Adopt(TStrRecord* rec) noexcept
{
    TStrRecord* old = m_rec;
    m_rec = rec;
    Release(old);
}

str& str::operator=(const str& other) noexcept
{
    // With the same record on both sides there is nothing to do, which also covers
    // self-assignment. Otherwise the new reference is counted before Adopt gives up the old one.
    if (m_rec != other.m_rec) {
        if (other.m_rec)
            other.m_rec->refCount.fetch_add(1, std::memory_order_relaxed);
        Adopt(other.m_rec);
    }
    return *this;
}

str& str::operator=(str&& other) noexcept
{
    // Moving hands the reference over without touching the count and leaves other with no record.
    // Without the self test, a move onto itself would drop the text.
    if (this != &other) {
        TStrRecord* rec = other.m_rec;
        other.m_rec = nullptr;
        Adopt(rec);
    }
    return *this;
}

// The new record is complete before the old one is released, so text may point into this string's
// own buffer.
void str::Assign(const char* text)
{
    str fresh(text);
    *this = std::move(fresh);
}

void str::Assign(const char* bytes, int count)
{
    str fresh(bytes, count);
    *this = std::move(fresh);
}

// Must run before any write to the buffer, or the change would show in every string that shares
// the record. A copy is sized to its text alone, dropping spare room, so callers check the
// capacity after this call and not before.
TStrRecord* str::MakePrivate()
{
    if (!m_rec) {
        m_rec = NewRecord(16);
    } else if (m_rec->refCount.load(std::memory_order_acquire) > 1) {
        // Same text, so the known lengths carry over; the position cache and
        // the creating thread start afresh.
        TStrRecord* rec = RecordFromBytes(m_rec->buffer, RecordByteLength(m_rec), 0);
        // An unknown length (-1) carries over as unknown; no scan is forced here.
        rec->length.store(m_rec->length.load(std::memory_order_relaxed), std::memory_order_relaxed);
        rec->wellFormed.store(m_rec->wellFormed.load(std::memory_order_relaxed), std::memory_order_relaxed);
        Adopt(rec);
    }
    return m_rec;
}

// ---------------------------------------------------------------------------
// Reading

int str::ByteLength() const
{
    return m_rec ? RecordByteLength(m_rec) : 0;
}

int str::Length() const
{
    return m_rec ? RecordLength(m_rec) : 0;
}

bool str::IsAscii() const
{
    if (!m_rec)
        return true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_rec->buffer);
    int n = RecordByteLength(m_rec);
    for (int i = 0; i < n; ++i)
        if (p[i] >= 0x80)
            return false;
    return true;
}

// Negative positions count from the end: with length 5, -1 gives 4 and -9 stops at 0. Positions
// past the end are returned as they are, so callers compare the result with Length().
int str::Resolve(int position) const
{
    if (position >= 0)
        return position;
    int64_t p = static_cast<int64_t>(position) + Length();
    return p < 0 ? 0 : static_cast<int>(p);
}

// Turns a code-point position into a byte offset by walking from the nearest useful point and
// remembering where it ended, so reading a string in order doesn't restart from the front each
// time. In "aé€z" the positions 0 to 3 lie at bytes 0, 1, 3 and 6. Positions at or past the end
// give the byte length.
int str::OffsetOf(int position) const
{
    if (!m_rec || position <= 0)
        return 0;
    const int32_t byteLength = RecordByteLength(m_rec);
    const int32_t length = RecordLength(m_rec);
    if (position >= length)
        return byteLength;

    const unsigned char* base = reinterpret_cast<const unsigned char*>(m_rec->buffer);
    const unsigned char* end = base + byteLength;
    uint64_t cache = m_rec->positionCache.load(std::memory_order_relaxed);
    int32_t cachedPos = static_cast<int32_t>(cache & 0xFFFFFFFFu);
    int32_t cachedOff = static_cast<int32_t>(cache >> 32);
    // A pair that doesn't fit this text is dropped for the start of the text, so the walk never
    // begins outside the buffer.
    if (cachedPos < 0 || cachedPos > length || cachedOff < 0 || cachedOff > byteLength) {
        cachedPos = 0;
        cachedOff = 0;
    }

    int32_t offset;
    if (position >= cachedPos) {
        const unsigned char* p = base + cachedOff;
        for (int32_t i = cachedPos; i < position && p < end; ++i)
            p += SeqLen(p, end);
        // Going back pays off when the cached point is nearer than the start: from 100 to 80 is 20
        // steps instead of 80, while 30 is reached faster from the front. Skipping continuation
        // bytes backwards lands on the right byte only in well-formed text, hence the second
        // condition.
        offset = static_cast<int32_t>(p - base);
    } else if (position * 2 > cachedPos && RecordWellFormed(m_rec)) {
        int32_t o = cachedOff;
        for (int32_t i = cachedPos; i > position && o > 0; --i) {
            --o;
            while (o > 0 && (base[o] & 0xC0) == 0x80)
                --o;
        }
        offset = o;
    } else {
        const unsigned char* p = base;
        for (int32_t i = 0; i < position && p < end; ++i)
            p += SeqLen(p, end);
        offset = static_cast<int32_t>(p - base);
    }
    // Threads sharing the record may overwrite each other's pair. Each pair is true for the same
    // text, so the loser merely walks further next time.
    m_rec->positionCache.store(PackCache(position, offset), std::memory_order_relaxed);
    return offset;
}

// Gives 0 at or past the end and for a malformed sequence. A negative index beyond the front is
// held at 0, so -9 on "abc" reads 'a'.
codepoint str::CharAt(int index) const
{
    if (!m_rec)
        return 0;
    int i = Resolve(index);
    if (i >= Length())
        return 0;
    int offset = OffsetOf(i);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_rec->buffer) + offset;
    const unsigned char* end = reinterpret_cast<const unsigned char*>(m_rec->buffer) + RecordByteLength(m_rec);
    return DecodeSeq(p, SeqLen(p, end));
}

// On "héllo", start -4 and count 3 resolve to position 1, bytes 1 to 5, and give "éll".
str str::Mid(int start, int count) const
{
    if (IsEmpty())
        return str();
    int s = Resolve(start);
    int length = Length();
    if (s >= length)
        return str();
    // A count of -1 asks for the rest and must be tested before the other non-positive counts,
    // which give an empty string. The sum is taken in 64 bits so that a huge count can't overflow;
    // start 3 and count 9 on five characters become count 2.
    if (count == -1 || static_cast<int64_t>(s) + count > length)
        count = length - s;
    else if (count <= 0)
        return str();
    int from = OffsetOf(s);
    int to = OffsetOf(s + count);
    str result;
    result.m_rec = RecordFromBytes(m_rec->buffer + from, to - from, 0);
    result.m_rec->length.store(count, std::memory_order_relaxed);
    // A piece of well-formed text cut at code-point boundaries is well-formed too. A piece of
    // malformed text may be either, so it is left to be scanned.
    result.m_rec->wellFormed.store(m_rec->wellFormed.load(std::memory_order_relaxed) == 1 ? 1 : -1,
                                   std::memory_order_relaxed);
    return result;
}

int str::ResolveSearchStart(int start, bool backwards) const
{
    int length = Length();
    // The default depends on the direction and must be recognised before Resolve, which would take
    // it for an ordinary position. Backwards on empty text this gives -1.
    if (start == kDefaultStart)
        return backwards ? length - 1 : 0;
    int s = Resolve(start);
    return s > length ? length : s;
}

// The common search behind Find, FindChar and Replace. It compares bytes but tries only offsets
// where a code point starts, and returns a code-point position or -1. needleBytes and needleLength
// must describe the same needle, in bytes and in code points. In non-empty text an empty needle
// matches at the start position.
int str::FindBytes(const char* needle, int needleBytes, int needleLength, int flags, int start) const
{
    if (IsEmpty())
        return -1;
    const bool backwards = (flags & kBackwards) != 0;
    const bool anchored = (flags & kAnchored) != 0;
    const bool ignoreCase = (flags & kIgnoreCase) != 0;
    const int length = Length();
    int s = ResolveSearchStart(start, backwards);
    // A start at the end leaves nothing to search forwards; backwards it is pulled in to the last
    // character.
    if (s >= length) {
        if (!backwards)
            return -1;
        s = length - 1;
    }
    if (s < 0)
        return -1;

    const unsigned char* base = reinterpret_cast<const unsigned char*>(m_rec->buffer);
    const int byteLength = RecordByteLength(m_rec);
    const unsigned char* end = base + byteLength;
    const unsigned char* n = reinterpret_cast<const unsigned char*>(needle);
    auto matchesAt = [&](int offset) {
        // Checked first so that neither comparison reads beyond the text.
        if (byteLength - offset < needleBytes)
            return false;
        const unsigned char* h = base + offset;
        if (!ignoreCase)
            return memcmp(h, n, static_cast<size_t>(needleBytes)) == 0;
        for (int i = 0; i < needleBytes; ++i)
            if (LowerByte(h[i]) != LowerByte(n[i]))
                return false;
        return true;
    };
    // With kAfterMatch the result is the position behind the match: "lo" in "hello" is found at 3
    // and reported as 5.
    const int after = (flags & kAfterMatch) ? needleLength : 0;

    if (!backwards) {
        // An anchored search tries position s alone. Otherwise the last try is where the needle
        // still fits by code points; a needle longer than the text makes this negative and the
        // loop doesn't run.
        const int last = anchored ? s : length - needleLength;
        int offset = OffsetOf(s);
        for (int p = s; p <= last; ++p) {
            if (matchesAt(offset))
                return p + after;
            if (base + offset >= end)
                break;
            offset += SeqLen(base + offset, end);
        }
        return -1;
    }

    const int last = anchored ? s : 0;
    // In malformed text a byte-wise step back could land elsewhere than forward stepping does, so
    // there each position is looked up afresh with OffsetOf, which is slower but agrees with the
    // forward count.
    const bool stepBack = RecordWellFormed(m_rec);
    int offset = OffsetOf(s);
    for (int p = s; p >= last; --p) {
        if (matchesAt(offset))
            return p + after;
        // Leaves before the step below would move the offset in front of the buffer.
        if (p == 0)
            break;
        if (stepBack) {
            --offset;
            while (offset > 0 && (base[offset] & 0xC0) == 0x80)
                --offset;
        } else {
            offset = OffsetOf(p - 1);
        }
    }
    return -1;
}

int str::Find(const str& needle, int flags, int start) const
{
    return FindBytes(needle.c_str(), needle.ByteLength(), needle.Length(), flags, start);
}

int str::FindChar(codepoint cp, int flags, int start) const
{
    char bytes[4];
    int n = cp == 0 ? 0 : Utf8Encode(cp, bytes);
    // A zero or refused code point is reported as not found; as an empty needle it would match at
    // the start position instead.
    if (n == 0)
        return -1;
    return FindBytes(bytes, n, 1, flags, start);
}

// Decodes the set once and sorts it, so each character of the text costs one binary search.
// Duplicates in the set do no harm. Malformed sequences decode to 0 on both sides and so match
// each other.
int str::FindFirstOf(const str& set, int start) const
{
    if (IsEmpty() || set.IsEmpty())
        return -1;
    std::vector<codepoint> points;
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(set.m_rec->buffer);
        const unsigned char* end = p + set.ByteLength();
        while (p < end) {
            int n = SeqLen(p, end);
            points.push_back(DecodeSeq(p, n));
            p += n;
        }
    }
    std::sort(points.begin(), points.end());

    int length = Length();
    int s = start == kDefaultStart ? 0 : Resolve(start);
    if (s >= length)
        return -1;
    const unsigned char* base = reinterpret_cast<const unsigned char*>(m_rec->buffer);
    const unsigned char* end = base + RecordByteLength(m_rec);
    const unsigned char* p = base + OffsetOf(s);
    for (int i = s; i < length && p < end; ++i) {
        int n = SeqLen(p, end);
        if (std::binary_search(points.begin(), points.end(), DecodeSeq(p, n)))
            return i;
        p += n;
    }
    return -1;
}

// Parsing skips leading white space, stops at the first character that is no digit and gives 0
// when there is no number. On "x42" index 1 gives 42.
int str::ToInt(int index) const
{
    if (IsEmpty())
        return 0;
    int i = Resolve(index);
    if (i >= Length())
        return 0;
    errno = 0;
    long value = strtol(m_rec->buffer + OffsetOf(i), nullptr, 10);
    // long can be wider than int, so the value is held to the int range: "3000000000" gives
    // INT_MAX.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

unsigned int str::ToUnsigned(int index, int base) const
{
    if (IsEmpty())
        return 0;
    int i = Resolve(index);
    if (i >= Length())
        return 0;
    // The 32-bit strtoul rules: saturate at UINT_MAX, a leading minus sign
    // negates the (saturated) value in unsigned arithmetic.
    const char* p = m_rec->buffer + OffsetOf(i);
    // White space and one sign are consumed by hand, because strtoull may work in 64 bits and
    // would negate there, before the value is held to 32 bits.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    // strtoull would accept a sign of its own, so without this test "--5" would be read as a
    // number instead of 0.
    if (*p == '-' || *p == '+')
        return 0;
    errno = 0;
    unsigned long long value = strtoull(p, nullptr, base);
    // Saturation comes before the negation: "4294967296" gives UINT_MAX, "-1" gives UINT_MAX and
    // "-4294967296" gives 1.
    if (errno == ERANGE || value > UINT_MAX)
        value = UINT_MAX;
    unsigned int result = static_cast<unsigned int>(value);
    return negative ? 0u - result : result;
}

float str::ToFloat(int index) const
{
    if (IsEmpty())
        return 0.0f;
    int i = Resolve(index);
    if (i >= Length())
        return 0.0f;
    // strtod expects the decimal point of the current C locale, and the double is then narrowed to
    // float.
    return static_cast<float>(strtod(m_rec->buffer + OffsetOf(i), nullptr));
}

// The result is negative, zero or positive, and its size means nothing.
int str::Compare(const str& other, int flags) const
{
    if (m_rec == other.m_rec)
        return 0;
    // Empty text sorts before all other text, and a string without a record equals one with an
    // empty record. Settling this first also means both records exist below.
    bool aEmpty = IsEmpty();
    bool bEmpty = other.IsEmpty();
    if (aEmpty || bEmpty)
        return aEmpty == bEmpty ? 0 : (aEmpty ? -1 : 1);
    // An installed collation function decides alone; flags, kIgnoreCase included, are not handed
    // to it.
    if (TStrCollateFunc collate = GetCollate())
        return collate(m_rec->buffer, other.m_rec->buffer);
    if (flags & kIgnoreCase)
        return strcasecmp(m_rec->buffer, other.m_rec->buffer);
    // Plain byte order, with the shorter text first when it is a prefix of the other: "ab" comes
    // before "abc".
    int a = RecordByteLength(m_rec);
    int b = RecordByteLength(other.m_rec);
    int c = memcmp(m_rec->buffer, other.m_rec->buffer, static_cast<size_t>(std::min(a, b)));
    if (c != 0)
        return c;
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool str::operator==(const str& other) const
{
    if (m_rec == other.m_rec)
        return true;
    // Different byte lengths settle the matter cheaply. With equal lengths Compare decides, and so
    // does the collation function if there is one.
    if (ByteLength() != other.ByteLength())
        return false;
    return Compare(other, 0) == 0;
}

// ---------------------------------------------------------------------------
// Changing

void str::Reserve(int capacity)
{
    // Always moves the text to a new private record, even when the present one has the room, so
    // pointers into the old buffer must not be used afterwards. A small capacity trims spare room,
    // down to the text or 16 bytes.
    int32_t bytes = m_rec ? RecordByteLength(m_rec) : 0;
    // Never smaller than the text it must hold.
    int64_t size = std::max<int64_t>({capacity, static_cast<int64_t>(bytes) + 1, 16});
    TStrRecord* rec = NewRecord(size);
    if (m_rec) {
        // The extra byte copies the closing NUL.
        memcpy(rec->buffer, m_rec->buffer, static_cast<size_t>(bytes) + 1);
        rec->byteLength.store(bytes, std::memory_order_relaxed);
        rec->length.store(m_rec->length.load(std::memory_order_relaxed), std::memory_order_relaxed);
        rec->wellFormed.store(m_rec->wellFormed.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    Adopt(rec);
}

str& str::operator+=(const str& other)
{
    if (other.ByteLength() == 0)
        return *this;
    // An empty receiver simply shares the other record, unless it holds a
    // reservation big enough: that room was asked for and is kept.
    if (!m_rec || (ByteLength() == 0 && m_rec->capacity < other.ByteLength() + 1)) {
        *this = other;
        return *this;
    }
    str hold(other);  // keeps the bytes alive when other is *this
    if (!hold.m_rec)
        return *this;
    int32_t aBytes = ByteLength();
    int32_t bBytes = hold.ByteLength();
    // A result over the limit leaves the receiver unchanged, and the caller gets no sign of it.
    if (static_cast<int64_t>(aBytes) + bBytes > kMaxBytes)
        return *this;
    int32_t aLength = m_rec->length.load(std::memory_order_relaxed);
    int8_t aWell = m_rec->wellFormed.load(std::memory_order_relaxed);
    // The length of the appended text is worked out if need be, but an unknown receiver length
    // stays unknown, so building a long string from pieces doesn't rescan it at each step.
    int32_t bLength = hold.Length();
    int8_t bWell = hold.m_rec->wellFormed.load(std::memory_order_relaxed);
    // When a string is appended to itself, hold makes the count at least 2, so this copies the
    // record and the memcpy below has separate source and target.
    MakePrivate();
    // Growth is to the size needed, with no slack beyond the 16-byte minimum, so a loop of appends
    // copies the text each time unless room was reserved first.
    if (m_rec->capacity < aBytes + bBytes + 1)
        Reserve(aBytes + bBytes + 1);
    memcpy(m_rec->buffer + aBytes, hold.m_rec->buffer, static_cast<size_t>(bBytes));
    m_rec->buffer[aBytes + bBytes] = '\0';
    m_rec->byteLength.store(aBytes + bBytes, std::memory_order_relaxed);
    CombineLengths(m_rec, aLength, aWell, bLength, bWell);
    return *this;
}

void str::Append(const char* bytes, int count)
{
    if (!bytes || count <= 0)
        return;
    if (m_rec && bytes >= m_rec->buffer && bytes < m_rec->buffer + m_rec->capacity) {
        // Appending part of itself: copy first, the record may move.
        str piece(bytes, count);
        *this += piece;
        return;
    }
    int32_t aBytes = ByteLength();
    if (static_cast<int64_t>(aBytes) + count > kMaxBytes)
        return;
    MakePrivate();
    if (m_rec->capacity < aBytes + count + 1)
        Reserve(aBytes + count + 1);
    memcpy(m_rec->buffer + aBytes, bytes, static_cast<size_t>(count));
    m_rec->buffer[aBytes + count] = '\0';
    m_rec->byteLength.store(aBytes + count, std::memory_order_relaxed);
    // Raw bytes may end in mid-sequence or complete one that the old text left open, so the counts
    // are left for the next scan.
    m_rec->length.store(-1, std::memory_order_relaxed);
    m_rec->wellFormed.store(-1, std::memory_order_relaxed);
}

void str::AppendChar(codepoint cp)
{
    char bytes[4];
    int n = cp == 0 ? 0 : Utf8Encode(cp, bytes);
    if (n == 0)
        return;
    int32_t aBytes = ByteLength();
    if (static_cast<int64_t>(aBytes) + n > kMaxBytes)
        return;
    MakePrivate();
    // Asks for the longest sequence plus the NUL: 20 bytes of text plus 'x' gets a capacity of 25,
    // which leaves room for three more ASCII characters.
    if (m_rec->capacity < aBytes + n + 1)
        Reserve(aBytes + 5);
    int32_t aLength = m_rec->length.load(std::memory_order_relaxed);
    int8_t aWell = m_rec->wellFormed.load(std::memory_order_relaxed);
    memcpy(m_rec->buffer + aBytes, bytes, static_cast<size_t>(n));
    m_rec->buffer[aBytes + n] = '\0';
    m_rec->byteLength.store(aBytes + n, std::memory_order_relaxed);
    // The new character counts as one well-formed position, so a known length simply grows by 1.
    CombineLengths(m_rec, aLength, aWell, 1, 1);
}

// With one side empty the result is the other string as it stands. A sum over the limit gives the
// left operand alone.
str str::operator+(const str& other) const
{
    if (other.ByteLength() == 0)
        return *this;
    if (ByteLength() == 0)
        return other;
    int32_t aBytes = ByteLength();
    int32_t bBytes = other.ByteLength();
    if (static_cast<int64_t>(aBytes) + bBytes > kMaxBytes)
        return *this;
    str result;
    result.m_rec = NewRecord(std::max<int64_t>(static_cast<int64_t>(aBytes) + bBytes + 1, 16));
    memcpy(result.m_rec->buffer, m_rec->buffer, static_cast<size_t>(aBytes));
    memcpy(result.m_rec->buffer + aBytes, other.m_rec->buffer, static_cast<size_t>(bBytes));
    result.m_rec->buffer[aBytes + bBytes] = '\0';
    result.m_rec->byteLength.store(aBytes + bBytes, std::memory_order_relaxed);
    // Neither operand is scanned; if either length is still unknown, the result's is unknown too.
    CombineLengths(result.m_rec, m_rec->length.load(std::memory_order_relaxed),
                   m_rec->wellFormed.load(std::memory_order_relaxed),
                   other.m_rec->length.load(std::memory_order_relaxed),
                   other.m_rec->wellFormed.load(std::memory_order_relaxed));
    return result;
}

str str::operator+(codepoint cp) const
{
    str result(*this);
    result.AppendChar(cp);
    return result;
}

// Positions count in code points, negative ones from the end, and a position at or past the end
// appends.
void str::Insert(int position, const str& other)
{
    if (other.ByteLength() == 0)
        return;
    int p = Resolve(position);
    if (!m_rec || p >= Length()) {
        *this += other;
        return;
    }
    // At the front a fresh record is made, unless this one is private and
    // already has the room (a reservation is kept).
    if (p == 0 && (m_rec->refCount.load(std::memory_order_acquire) > 1 ||
                   m_rec->capacity < static_cast<int64_t>(ByteLength()) + other.ByteLength() + 1)) {
        *this = other + *this;
        return;
    }
    str hold(other);
    if (!hold.m_rec)
        return;
    int32_t aBytes = ByteLength();
    int32_t bBytes = hold.ByteLength();
    if (static_cast<int64_t>(aBytes) + bBytes > kMaxBytes)
        return;
    int32_t aLength = Length();
    int8_t aWell = RecordWellFormed(m_rec) ? 1 : 0;
    int32_t bLength = hold.Length();
    int8_t bWell = RecordWellFormed(hold.m_rec) ? 1 : 0;
    MakePrivate();
    // The offset is a byte count and not a pointer, so it stays right when Reserve moves the text.
    int offset = OffsetOf(p);
    if (m_rec->capacity < aBytes + bBytes + 1)
        Reserve(aBytes + bBytes + 1);
    char* buffer = m_rec->buffer;
    // The tail moves with its NUL, and memmove is needed because the ranges can overlap. Inserting
    // "XY" at 1 in "abc" moves the 3 bytes "bc" and NUL from 1 to 3, giving "aXYbc".
    memmove(buffer + offset + bBytes, buffer + offset, static_cast<size_t>(aBytes - offset) + 1);
    memcpy(buffer + offset, hold.m_rec->buffer, static_cast<size_t>(bBytes));
    m_rec->byteLength.store(aBytes + bBytes, std::memory_order_relaxed);
    // Inside the text the counts add up only when the inserted piece ends on
    // a complete sequence; a cut-short one would swallow the bytes behind it.
    if (aWell == 1 && bWell == 1) {
        m_rec->length.store(aLength + bLength, std::memory_order_relaxed);
        m_rec->wellFormed.store(1, std::memory_order_relaxed);
    } else {
        m_rec->length.store(-1, std::memory_order_relaxed);
        m_rec->wellFormed.store(-1, std::memory_order_relaxed);
    }
    // Everything behind the insertion has shifted, so a remembered offset could be wrong.
    m_rec->positionCache.store(0, std::memory_order_relaxed);
}

void str::Erase(int position, int count)
{
    if (!m_rec)
        return;
    int p = Resolve(position);
    int length = Length();
    if (p >= length)
        return;
    MakePrivate();
    int8_t well = m_rec->wellFormed.load(std::memory_order_relaxed);
    int from = OffsetOf(p);
    int32_t bytes = RecordByteLength(m_rec);
    // A negative count, or one reaching the end, cuts the tail off. The sum is in 64 bits, so a
    // huge count lands here and p + count below can't overflow.
    if (count < 0 || static_cast<int64_t>(p) + count >= length) {
        m_rec->buffer[from] = '\0';
        m_rec->byteLength.store(from, std::memory_order_relaxed);
        m_rec->length.store(p, std::memory_order_relaxed);
    } else {
        int to = OffsetOf(p + count);
        // Erasing 2 at position 1 of "abcde" has from 1 and to 3, and moves the 3 bytes "de" and
        // NUL down, giving "ade".
        memmove(m_rec->buffer + from, m_rec->buffer + to, static_cast<size_t>(bytes - to) + 1);
        m_rec->byteLength.store(bytes - (to - from), std::memory_order_relaxed);
        m_rec->length.store(length - count, std::memory_order_relaxed);
    }
    // Cutting malformed text can change how its remaining bytes step.
    if (well != 1) {
        m_rec->length.store(-1, std::memory_order_relaxed);
        m_rec->wellFormed.store(-1, std::memory_order_relaxed);
    }
    m_rec->positionCache.store(0, std::memory_order_relaxed);
}

// Replaces the first match, or all of them with kReplaceAll, and returns how many were replaced.
// Forwards, kAnchored with kReplaceAll replaces a run of adjacent matches beginning at start and
// ends at the first gap.
int str::Replace(const str& oldText, const str& newText, int flags, int start)
{
    if (oldText.ByteLength() == 0 || IsEmpty())
        return 0;
    // Either argument may be this very string, whose text changes in the loop. The held copies
    // keep the original texts for every round.
    const str oldHold(oldText);
    const str newHold(newText);
    const int oldBytes = oldHold.ByteLength();
    const int oldLength = oldHold.Length();
    const int newBytes = newHold.ByteLength();
    const int newLength = newHold.Length();
    const bool piecesWell =
        RecordWellFormed(oldHold.m_rec) && (newBytes == 0 || RecordWellFormed(newHold.m_rec));
    // kAfterMatch is left out, since the edit below needs the position where the match begins.
    const int findFlags = flags & (kIgnoreCase | kBackwards | kAnchored);
    const bool backwards = (flags & kBackwards) != 0;

    int replaced = 0;
    int searchFrom = start;
    for (;;) {
        int p = FindBytes(oldHold.c_str(), oldBytes, oldLength, findFlags, searchFrom);
        if (p < 0)
            break;
        int32_t bytes = ByteLength();
        // Stops before a replacement that would pass the size limit; those already made stay and
        // are counted.
        if (static_cast<int64_t>(bytes) - oldBytes + newBytes > kMaxBytes)
            break;
        int32_t length = Length();
        // The state before the edit is what counts: if both text and pieces are well-formed, the
        // new length follows by arithmetic, otherwise it is scanned later.
        bool well = RecordWellFormed(m_rec);
        MakePrivate();
        int offset = OffsetOf(p);
        if (m_rec->capacity < bytes - oldBytes + newBytes + 1)
            Reserve(bytes - oldBytes + newBytes + 1);
        char* buffer = m_rec->buffer;
        // The tail closes up or makes room, NUL included. Replacing "--" by "+" in "a--b" moves
        // the 2 bytes "b" and NUL from 3 to 2, giving "a+b".
        memmove(buffer + offset + newBytes, buffer + offset + oldBytes,
                static_cast<size_t>(bytes - offset - oldBytes) + 1);
        if (newBytes > 0)
            memcpy(buffer + offset, newHold.m_rec->buffer, static_cast<size_t>(newBytes));
        m_rec->byteLength.store(bytes - oldBytes + newBytes, std::memory_order_relaxed);
        if (well && piecesWell) {
            m_rec->length.store(length - oldLength + newLength, std::memory_order_relaxed);
            m_rec->wellFormed.store(1, std::memory_order_relaxed);
        } else {
            m_rec->length.store(-1, std::memory_order_relaxed);
            m_rec->wellFormed.store(-1, std::memory_order_relaxed);
        }
        m_rec->positionCache.store(0, std::memory_order_relaxed);
        ++replaced;
        if (!(flags & kReplaceAll))
            break;
        if (backwards) {
            searchFrom = p - 1;
            // A negative start would be read as counting from the end and send the search back
            // over text already handled.
            if (searchFrom < 0)
                break;
        } else {
            // Continue behind the inserted text, measured in bytes so that
            // the loop ends even on malformed text.
            searchFrom = p + newLength;
            const int total = Length();
            // Where malformed bytes around the insertion join into one sequence, p + newLength may
            // still lie inside the new text; this steps on until it doesn't. Replacing "a" by "aa"
            // therefore doesn't find its own output again.
            while (searchFrom < total && OffsetOf(searchFrom) < offset + newBytes)
                ++searchFrom;
            if (searchFrom >= total)
                break;
        }
    }
    return replaced;
}

// Each byte is replaced by one byte and only ASCII letters change, so length, well-formedness and
// position cache all stay valid.
void str::MakeLower()
{
    if (IsEmpty())
        return;
    MakePrivate();
    unsigned char* p = reinterpret_cast<unsigned char*>(m_rec->buffer);
    int32_t n = RecordByteLength(m_rec);
    for (int32_t i = 0; i < n; ++i)
        p[i] = LowerByte(p[i]);
}

// The new text is complete before the old record is released, so the arguments may include this
// string's own c_str(). A null format or a formatting error empties the string.
str& str::VPrintf(const char* format, va_list args)
{
    if (!format) {
        *this = str();
        return *this;
    }
    char stackBuffer[4096];
    va_list again;
    // The first vsnprintf uses up args, so a text too long for the stack buffer needs this copy
    // for its second pass.
    va_copy(again, args);
    // vsnprintf returns the full length without the NUL even when the output was cut, so up to
    // 4095 bytes are complete here, and a larger n gives the exact size to allocate.
    int n = vsnprintf(stackBuffer, sizeof(stackBuffer), format, args);
    if (n < 0) {
        *this = str();
    } else if (n < static_cast<int>(sizeof(stackBuffer))) {
        Adopt(RecordFromBytes(stackBuffer, n, 16));
    } else if (n <= kMaxBytes) {
        TStrRecord* rec = NewRecord(static_cast<int64_t>(n) + 1);
        vsnprintf(rec->buffer, static_cast<size_t>(n) + 1, format, again);
        rec->byteLength.store(n, std::memory_order_relaxed);
        rec->length.store(-1, std::memory_order_relaxed);
        rec->wellFormed.store(-1, std::memory_order_relaxed);
        Adopt(rec);
    } else {
        *this = str();
    }
    va_end(again);
    return *this;
}

str& str::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrintf(format, args);
    // VPrintf ends just its own copy of the list; ending args stays with the function that started
    // it.
    va_end(args);
    return *this;
}

// Null text counts as empty, so the result is then s itself.
str operator+(const char* text, const str& s)
{
    return str(text) + s;
}

str StrPrintf(const char* format, ...)
{
    str result;
    va_list args;
    va_start(args, format);
    result.VPrintf(format, args);
    va_end(args);
    return result;
}

}  // namespace TR50
