// The animation-file readers of the animated texture: finding the
// description of a texture's name, the XML description and the binary
// ".anm" one.
//
// Bounds: a file larger than kMaxAnimationFileBytes is not read. XML goes
// through ParseXmlText (size and depth limits). The binary reader reads
// from a view of the file's bytes and never past it: every count and
// string length is checked against the bytes left before anything is
// allocated for it, and one that cannot fit fails the read like a wrong
// tag.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/anim/animatedtextureimpl.h"
#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/base/xmlparse.h"
#include "core/file/file.h"

namespace TR50 {

namespace {

// The file's bytes through the file layer, bounded; false when it cannot
// be opened or is too large.
bool ReadDescriptionFile(const str& path, std::vector<char>& bytes) {
    TFile file;
    if (!file.Open(path, kFileModeRead)) return false;
    int length = file.GetLength();
    if (length < 0 || length > kMaxAnimationFileBytes) {
        DebugOut(StrFormat("Animation file %s is larger than %d bytes; not read", path, kMaxAnimationFileBytes));
        return false;
    }
    bytes.assign(size_t(length), '\0');
    int got = length > 0 ? file.Read(bytes.data(), length) : 0;
    // A short read keeps just the bytes that arrived, and a failed one leaves the buffer empty
    // while the function still returns true; rejecting empty content is left to the parsers.
    bytes.resize(size_t(got > 0 ? got : 0));
    return true;
}

bool ContainsIgnoringCase(const str& text, const char* part) { return text.Find(part, str::kIgnoreCase) >= 0; }

// --- XML: the few calls the reader makes of the XML library ---

using XmlElement = tinyxml2::XMLElement;

const XmlElement* Child(const XmlElement* e, const char* name) { return e->FirstChildElement(name); }
const XmlElement* Next(const XmlElement* e, const char* name) { return e->NextSiblingElement(name); }
// The attribute's text, or null when absent.
const char* Attr(const XmlElement* e, const char* name) { return e->Attribute(name); }
const char* ElementText(const XmlElement* e) { return e->GetText(); }

bool HasText(const char* text) { return text && *text; }
str Text(const XmlElement* e, const char* name) { return str(Attr(e, name)); }
// Decimal integer as atoi reads it (saturating); 0 when absent.
int32_t Int(const XmlElement* e, const char* name) { return str(Attr(e, name)).ToInt(); }

// Up to six values separated by spaces; each step reads a number at the
// current position and moves to the next space after it, so two spaces in
// a row read the following value twice.
void ParseTransform(const char* text, float transform[6]) {
    // "1 0 0 1 10 20" fills all six values. A shorter text such as "2 0" sets the first two and
    // leaves the other four as the caller had them.
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        transform[i] = float(std::atof(p));
        // An empty text stores 0 in the first value and stops here, since searching from p + 1
        // would start beyond the terminator.
        if (!*p) break;
        // The search starts one past p because p rests on the space found last time, which would
        // otherwise be found again.
        p = std::strchr(p + 1, ' ');
        if (!p) break;
    }
}

TKeyFramedAnimationPtr ReadTimeline(const XmlElement* element) {
    str name = Text(element, "name");
    if (name.IsEmpty()) name = "main";
    auto timeline = std::make_shared<TKeyFramedAnimation>(name, Int(element, "frametime"));
    for (const XmlElement* k = Child(element, "keyframe"); k; k = Next(k, "keyframe")) {
        T2dKeyFrame keyFrame;
        // Files count frames from 1, so frame="3" becomes 2. Without the attribute the key frame
        // stays a hold.
        if (HasText(Attr(k, "frame"))) {
            keyFrame.type = kKeyFrameShow;
            keyFrame.frame = Int(k, "frame") - 1;
        }
        keyFrame.name = Text(k, "name");
        static const struct {
            const char* attribute;
            int32_t type;
            bool clearsFrame;
        } commands[] = {{"jumpto", kKeyFrameJump, true},
                        {"switchtotimeline", kKeyFrameSwitch, true},
                        {"lua", kKeyFrameLua, false},
                        {"comment", kKeyFrameComment, false}};
        // The table's order is the priority: the first attribute with text wins and the rest are
        // ignored. A command also overrides the show type set above, so a key frame with both
        // frame and jumpto is a jump, and its frame goes back to 0.
        for (const auto& c : commands) {
            const char* value = Attr(k, c.attribute);
            if (!HasText(value)) continue;
            keyFrame.type = c.type;
            if (c.clearsFrame) keyFrame.frame = 0;
            keyFrame.argument = value;
            break;
        }
        // Without a time attribute the key frame keeps the -2 that stands for the timeline's
        // default, so a later SetDefaultFrameTime still affects it.
        if (const char* time = Attr(k, "time"))
            keyFrame.time = std::strcmp(time, "pause") == 0 ? kKeyFramePause : str(time).ToInt();
        timeline->GetKeyFrames().PushBack(keyFrame);
    }
    // This must wait until the whole list is read, because a jump may name a key frame that comes
    // after it.
    timeline->ResolveJumpTargets();
    return timeline;
}

// --- Binary: a cursor that never reads past its view ---

class AnmCursor {
public:
    // The cursor borrows the bytes, so the buffer must outlive it.
    AnmCursor(const uint8_t* data, size_t size) : m_p(data), m_left(size) {}
    size_t Left() const { return m_left; }
    // A mismatch leaves the position unchanged, which lets a caller probe for an optional block,
    // as ReadAnmBytes does with "SCRP".
    bool Tag(const char* tag) {
        if (m_left < 4 || std::memcmp(m_p, tag, 4) != 0) return false;
        Skip(4);
        return true;
    }
    bool Int(int32_t& value) {
        uint32_t u;
        if (!Word(u)) return false;
        value = int32_t(u);
        return true;
    }
    bool Float(float& value) {
        uint32_t u;
        if (!Word(u)) return false;
        std::memcpy(&value, &u, 4);
        return true;
    }
    // An int32 byte count and that many bytes; 0 or less is the empty text.
    bool String(str& value) {
        int32_t count;
        if (!Int(count)) return false;
        if (count <= 0) {
            value = str();
            return true;
        }
        // The count is known to be positive here, so the cast cannot turn a negative value into a
        // huge size.
        if (size_t(count) > m_left) return false;
        value = str(reinterpret_cast<const char*>(m_p), count);
        Skip(size_t(count));
        return true;
    }

private:
    bool Word(uint32_t& u) {
        if (m_left < 4) return false;
        // Building the value byte by byte reads little-endian data the same way on any host and
        // needs no alignment of m_p.
        u = uint32_t(m_p[0]) | uint32_t(m_p[1]) << 8 | uint32_t(m_p[2]) << 16 | uint32_t(m_p[3]) << 24;
        Skip(4);
        return true;
    }
    // Callers check Left first: m_left is unsigned and would wrap to a huge value if n exceeded
    // it, defeating every later bound check.
    void Skip(size_t n) {
        m_p += n;
        m_left -= n;
    }
    const uint8_t* m_p;
    size_t m_left;
};

// The fewest bytes a frame and an anchor take in a binary file.
constexpr size_t kAnmFrameBytes = 6 * 4 + 6 * 4 + 4 + 4;
// An anchor is at least x, y and the byte count of an empty name.
constexpr size_t kAnmAnchorBytes = 3 * 4;

}  // namespace

// For "ui/hero?proxyload" the option text is "?proxyload", question mark included. With the bare
// name "ui/hero", the candidates are that path itself, then "ui/hero.xml", then "ui/hero.anm" if
// old scripts are read; the folder becomes "ui/".
bool TAnimatedTextureImpl::LoadDescription(const str& imageOverride, const str& maskOverride) {
    bool oldScript = ReadsOldScript();
    const str& assetName = Data().assetName;
    int question = assetName.FindChar('?');
    str optionText = question >= 0 ? assetName.Mid(question) : str();
    str bare = StripAssetOptions(assetName);

    str path = bare;
    if (!TFileSystem::FileExists(path)) {
        path = bare + ".xml";
        if (!TFileSystem::FileExists(path) && oldScript) path = bare + ".anm";
        if (!TFileSystem::FileExists(path)) return false;
    }
    bool ok;
    // The format is chosen by finding the extension anywhere in the path, in any letter case, with
    // ".xml" tested first. A file that exists but contains neither is refused.
    if (ContainsIgnoringCase(path, ".xml"))
        ok = ReadXml(path);
    else if (oldScript && ContainsIgnoringCase(path, ".anm"))
        ok = ReadAnm(path);
    else
        return false;
    if (!ok) return false;

    // The cut falls just after the last slash of either kind, so the folder keeps its separator; a
    // name without one gives an empty folder.
    int cut = bare.ByteLength();
    const char* text = bare.c_str();
    while (cut > 0 && text[cut - 1] != '/' && text[cut - 1] != '\\') --cut;
    Data().folder = str(text, cut);
    // Overrides go in after the read because the readers assign both names. The options are
    // appended last, so they end up on whichever image name won.
    if (imageOverride.IsNotEmpty()) Data().imageName = imageOverride;
    if (maskOverride.IsNotEmpty()) Data().maskName = maskOverride;
    Data().imageName += optionText;
    return true;
}

bool TAnimatedTextureImpl::ReadXml(const str& path) {
    std::vector<char> bytes;
    // An unreadable file goes on as empty text, so ReadXmlText still clears the old timelines and
    // logs the failure.
    if (!ReadDescriptionFile(path, bytes)) bytes.clear();
    return ReadXmlText(bytes.data(), bytes.size(), path);
}

// The results go straight into the texture's data, so a false return leaves the fields read up to
// that point changed.
bool TAnimatedTextureImpl::ReadXmlText(const char* data, size_t size, const str& nameForLog) {
    TAnimatedTextureData& d = Data();
    TXmlDocument doc;
    bool parsed = size > 0 && ParseXmlText(doc, data, size, nameForLog.c_str());
    // Clearing comes before the root check, so timelines of an earlier description do not survive
    // a failed parse.
    d.animations.clear();
    const XmlElement* root = parsed ? doc.RootElement() : nullptr;
    if (!root) {
        DebugOut(StrFormat("Animation %s does not contain a sequence node", d.assetName));
        return false;
    }
    d.name = Text(root, "name");
    d.source = Text(root, "source");

    const XmlElement* img = Child(root, "img");
    if (!img) {
        DebugOut(StrFormat("Animation %s does not contain an img node", d.assetName));
        return false;
    }
    // regx governs both values: regy alone is ignored, and regx alone sets regY to 0.
    if (Attr(img, "regx")) {
        d.regX = Int(img, "regx");
        d.regY = Int(img, "regy");
    }
    d.width = Int(img, "w");
    d.height = Int(img, "h");
    d.imageName = Text(img, "name");
    d.maskName = Text(img, "mask");

    const XmlElement* list = Child(root, "framelist");
    if (!list) {
        DebugOut(StrFormat("Animation %s does not contain a framelist node", d.assetName));
        return false;
    }
    // Frames are counted first so the vector gets its final size at once; growing it in the loop
    // could move the frames and leave `previous` dangling.
    size_t count = 0;
    for (const XmlElement* f = Child(list, "frame"); f; f = Next(f, "frame")) ++count;
    if (count == 0) {
        DebugOut(StrFormat("Animation %s does not contain any frames!", d.assetName));
        return false;
    }
    d.frames.assign(count, TAnimationFrame());
    d.frameCount = 0;
    d.maxFrameWidth = 0;
    d.maxFrameHeight = 0;
    const TAnimationFrame* previous = nullptr;
    for (const XmlElement* f = Child(list, "frame"); f; f = Next(f, "frame")) {
        TAnimationFrame& frame = d.frames[size_t(d.frameCount)];
        frame.x = Int(f, "x");
        frame.y = Int(f, "y");
        frame.w = Int(f, "w");
        frame.h = Int(f, "h");
        frame.name = Text(f, "name");
        // Alpha is not inherited: a frame without it keeps the default of TAnimationFrame, unlike
        // the registration point and transform below.
        if (const char* alpha = Attr(f, "alpha"); HasText(alpha)) frame.alpha = float(std::atof(alpha));
        // The point carries forward from frame to frame. If the first frame has regx="16" and the
        // next two have none, all three use 16, until a later frame sets its own.
        if (Attr(f, "regx")) {
            frame.regX = Int(f, "regx");
            frame.regY = Int(f, "regy");
        } else if (previous) {
            frame.regX = previous->regX;
            frame.regY = previous->regY;
        }
        // A missing xform repeats the previous frame's whole transform, whereas one with fewer
        // than six values keeps this frame's defaults for the rest.
        if (const char* xform = Attr(f, "xform"))
            ParseTransform(xform, frame.transform);
        else if (previous)
            std::memcpy(frame.transform, previous->transform, sizeof frame.transform);
        for (const XmlElement* a = Child(f, "anchor"); a; a = Next(a, "anchor"))
            frame.anchors.push_back(TFrameAnchor{Text(a, "name"), Int(a, "x"), Int(a, "y")});
        if (frame.w > d.maxFrameWidth) d.maxFrameWidth = frame.w;
        if (frame.h > d.maxFrameHeight) d.maxFrameHeight = frame.h;
        ++d.frameCount;
        previous = &frame;
    }

    // The default timeline takes its length from frameCount, so this has to follow the frame loop.
    const XmlElement* timeline = Child(root, "timeline");
    if (!timeline) MakeDefaultTimeline();
    for (; timeline; timeline = Next(timeline, "timeline")) AdoptTimeline(ReadTimeline(timeline));

    if (ReadsOldScript()) {
        if (const XmlElement* script = Child(root, "script")) {
            // The luascript attribute takes precedence over the element's own text.
            str text = Text(script, "luascript");
            d.script = text.IsNotEmpty() ? text : str(ElementText(script));
        }
    }
    return true;
}

bool TAnimatedTextureImpl::ReadAnm(const str& path) {
    std::vector<char> bytes;
    if (!ReadDescriptionFile(path, bytes)) return false;
    return ReadAnmBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The blocks come in a fixed order: ANIM, IMGN, FRMS, then an optional SCRP. Values are stored as
// they are read, so a failure midway leaves the data partly replaced.
bool TAnimatedTextureImpl::ReadAnmBytes(const uint8_t* data, size_t size) {
    TAnimatedTextureData& d = Data();
    AnmCursor in(data, size);
    d.animations.clear();
    int32_t reserved, version;
    if (!in.Tag("ANIM") || !in.Int(reserved) || !in.Int(version) || !in.String(d.name) || !in.String(d.source))
        return false;
    if (!in.Tag("IMGN") || !in.Int(d.regX) || !in.Int(d.regY) || !in.Int(d.width) || !in.Int(d.height)) return false;
    // Version 1 holds four extra floats here. They must be consumed, or the next string would take
    // its byte count from them.
    if (version == 1) {
        float ignored;
        for (int i = 0; i < 4; ++i)
            if (!in.Float(ignored)) return false;
    }
    if (!in.String(d.imageName) || !in.String(d.maskName)) return false;

    int32_t count;
    if (!in.Tag("FRMS") || !in.Int(count)) return false;
    // A negative count means no frames, and the read can still succeed, whereas the XML reader
    // rejects an empty frame list.
    if (count < 0) count = 0;
    // A frame takes at least 56 bytes, or 60 with the alpha of versions above 1. With 600 bytes
    // left, a version 2 file may claim 10 frames at most; dividing avoids the overflow that
    // multiplying the count could cause.
    size_t frameBytes = kAnmFrameBytes + (version > 1 ? 4 : 0);
    if (size_t(count) > in.Left() / frameBytes) return false;
    d.frames.assign(size_t(count), TAnimationFrame());
    d.frameCount = 0;
    d.maxFrameWidth = 0;
    d.maxFrameHeight = 0;
    for (TAnimationFrame& frame : d.frames) {
        if (!in.Int(frame.regX) || !in.Int(frame.regY) || !in.Int(frame.x) || !in.Int(frame.y) || !in.Int(frame.w) ||
            !in.Int(frame.h))
            return false;
        // Alpha sits between the rectangle and the transform, and older versions keep the frame's
        // default.
        if (version > 1 && !in.Float(frame.alpha)) return false;
        for (float& value : frame.transform)
            if (!in.Float(value)) return false;
        int32_t anchors;
        if (!in.String(frame.name) || !in.Int(anchors)) return false;
        if (anchors < 0) anchors = 0;
        // This needs its own check because the frame check above assumed no anchors. With 36 bytes
        // left, 3 is the limit.
        if (size_t(anchors) > in.Left() / kAnmAnchorBytes) return false;
        frame.anchors.resize(size_t(anchors));
        for (TFrameAnchor& anchor : frame.anchors)
            if (!in.Int(anchor.x) || !in.Int(anchor.y) || !in.String(anchor.name)) return false;
        if (frame.w > d.maxFrameWidth) d.maxFrameWidth = frame.w;
        if (frame.h > d.maxFrameHeight) d.maxFrameHeight = frame.h;
        ++d.frameCount;
    }
    // A script block ends the read, so such a file gets no timeline from this reader; one without
    // it gets the default "main".
    if (in.Tag("SCRP")) return in.String(d.script);
    MakeDefaultTimeline();
    return true;
}

}  // namespace TR50
