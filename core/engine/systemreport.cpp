// Gathers the machine facts for the system report from the POSIX system
// calls and /proc, and writes them as XML.
#include "core/engine/systemreport.h"

#include <sys/utsname.h>
#include <unistd.h>


#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/file/file.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/base/xmlparse.h"
#include "platform/mixer.h"

#include "platform/tempfile.h"

namespace TR50 {

namespace {

// Driver strings reported by SetSystemReportGraphics and read by BuildSystemReportXml. The lock
// covers all three, so a report never mixes strings from two calls.
struct GraphicsInfo {
    std::mutex lock;
    std::string vendor, renderer, version;
};

// The object is created on first use and never deleted, so it stays valid for calls made during
// static construction or while the process is exiting.
GraphicsInfo& Graphics() {
    static GraphicsInfo* info = new GraphicsInfo();
    return *info;
}

// Double quotes count as blanks here, because values in /etc/os-release may be quoted: "Some
// Linux" with its quotes and a trailing newline comes back as the bare words. Text made only of
// such characters gives an empty string.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n\"");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n\"");
    return s.substr(b, e - b + 1);
}

// The value after "key:" or "key=" on the first line of path starting with
// key; empty when there is none.
std::string ReadKeyedLine(const char* path, const std::string& key, char separator) {
    // A file that cannot be opened makes the first getline fail, so it gives the same empty result
    // as a missing key.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // This is only a prefix match; the whitespace test below completes it. With key "model",
        // the line "model name : X" passes here but is skipped later because "name" stands before
        // the separator, while "model name<tab>: X" is accepted for key "model name".
        if (line.compare(0, key.size(), key) != 0) continue;
        size_t at = line.find(separator, key.size());
        if (at == std::string::npos) continue;
        // Only whitespace may stand between the key and the separator.
        if (Trim(line.substr(key.size(), at - key.size())).size() != 0) continue;
        return Trim(line.substr(at + 1));
    }
    return std::string();
}

// Returns -1 for a missing entry, so that a real 0 stays distinguishable. The value keeps its
// unit, as in "2097148 kB"; atoll stops at the blank and yields 2097148.
long long MeminfoKb(const char* key) {
    std::string v = ReadKeyedLine("/proc/meminfo", key, ':');
    return v.empty() ? -1 : std::atoll(v.c_str());
}

std::string MachineName() {
    // gethostname need not terminate a name it cuts short. The zeroed buffer and the length of one
    // byte less keep the last byte 0.
    char name[256] = {0};
    if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
    return name;
}

// Joins the distribution's name with the kernel's as "pretty (kernel)". If either source fails the
// other is used alone, and if both fail the result is empty and AddText leaves the element out.
std::string OperatingSystem() {
    std::string pretty = ReadKeyedLine("/etc/os-release", "PRETTY_NAME", '=');
    struct utsname u;
    std::string kernel;
    if (uname(&u) == 0) kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
    if (pretty.empty()) return kernel;
    if (kernel.empty()) return pretty;
    return pretty + " (" + kernel + ")";
}

std::string Language() {
    // This is the POSIX order of precedence for message language, so the first variable set wins.
    // An empty variable counts as unset, and "C" is the locale in force when none is set.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return "C";
}

std::string Processor() {
    std::string model = ReadKeyedLine("/proc/cpuinfo", "model name", ':');
    // hardware_concurrency may answer 0 when the count is unknown; the count is then left out
    // rather than reported as zero. It counts logical processors, not sockets.
    unsigned n = std::thread::hardware_concurrency();
    if (model.empty()) model = "Unknown processor";
    if (n > 0) model += " (" + std::to_string(n) + " CPUs)";
    return model;
}

std::string Memory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::string();
    // The cast comes before the multiplication so that the byte count does not overflow where long
    // has 32 bits. For example, 4194304 pages of 4096 bytes give 16384MB.
    long long mb = (long long)pages * pageSize / (1024 * 1024);
    return std::to_string(mb) + "MB RAM";
}

std::string PageFile() {
    // Both figures are in kB and each is rounded down to MB separately. A total of 2097148 with
    // 1048572 free gives "1024MB used, 1023MB available". A machine without swap reports 0 for
    // both and still gets a line; only a missing entry gives an empty result.
    long long total = MeminfoKb("SwapTotal"), free = MeminfoKb("SwapFree");
    if (total < 0 || free < 0) return std::string();
    return std::to_string((total - free) / 1024) + "MB used, " + std::to_string(free / 1024) +
           "MB available";
}

// A new element under parent.
tinyxml2::XMLElement* AddElement(tinyxml2::XMLNode* parent, const char* name) {
    // The document allocates and owns the element, so the returned pointer is valid only while
    // that document lives. The parent may be the document itself, which is how the root elements
    // are made.
    return parent->InsertEndChild(parent->GetDocument()->NewElement(name))->ToElement();
}

// An unknown fact leaves no element at all, so a reader can tell it from an empty value. AddValue
// below is the variant that writes the element regardless.
void AddText(tinyxml2::XMLElement* parent, const char* name, const std::string& text) {
    if (text.empty()) return;
    AddElement(parent, name)->SetText(text.c_str());
}

str Print(const tinyxml2::XMLDocument& doc) {
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating zero, which must not become part of the str.
    return str(printer.CStr(), printer.CStrSize() - 1);
}

}  // namespace

void SetSystemReportGraphics(const str& vendor, const str& renderer, const str& version) {
    GraphicsInfo& g = Graphics();
    std::lock_guard<std::mutex> guard(g.lock);
    g.vendor = vendor.c_str();
    g.renderer = renderer.c_str();
    g.version = version.c_str();
}

str BuildSystemReportXml() {
    std::string vendor, renderer, version;
    {
        // The strings are copied out and the lock released before the slower system queries, so a
        // thread calling SetSystemReportGraphics does not wait for the whole report.
        GraphicsInfo& g = Graphics();
        std::lock_guard<std::mutex> guard(g.lock);
        vendor = g.vendor;
        renderer = g.renderer;
        version = g.version;
    }

    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    // The element names and nesting from here on are the ones CopyDiagnosticText looks up when it
    // reads dxdiag.xml back. Renaming one here without changing it there silently drops the value
    // from the device specs.
    tinyxml2::XMLElement* root = AddElement(&doc, "DxDiag");
    tinyxml2::XMLElement* sys = AddElement(root, "SystemInformation");
    AddText(sys, "MachineName", MachineName());
    AddText(sys, "OperatingSystem", OperatingSystem());
    AddText(sys, "Language", Language());
    AddText(sys, "PageFile", PageFile());
    AddText(sys, "Processor", Processor());
    AddText(sys, "Memory", Memory());
    if (!version.empty()) AddText(sys, "DirectXVersion", "OpenGL " + version);

    // One known string is enough for a device entry; the unknown ones are left out by AddText. The
    // renderer string serves as both card name and chip type.
    if (!vendor.empty() || !renderer.empty() || !version.empty()) {
        tinyxml2::XMLElement* device = AddElement(AddElement(root, "DisplayDevices"), "DisplayDevice");
        AddText(device, "CardName", renderer);
        AddText(device, "Manufacturer", vendor);
        AddText(device, "ChipType", renderer);
        AddText(device, "DriverVersion", version);
    }

    // The audio output, once the sound device is open.
    std::string sound = GetSoundOutputName();
    if (!sound.empty()) {
        tinyxml2::XMLElement* device =
            AddElement(AddElement(AddElement(root, "DirectSound"), "SoundDevices"), "SoundDevice");
        AddText(device, "Description", sound);
    }

    return Print(doc);
}

// Writes dxdiag.xml through a temporary file that is renamed over the target only after a complete
// write and a successful close. A failure midway therefore leaves an earlier report untouched.
// Returns false, with a log line, on failure.
bool WriteSystemReport(const str& folder) {
    std::string dir = folder.c_str();
    for (char& c : dir)
        if (c == '\\') c = '/';
    // This test must precede dir.back(), which is undefined on an empty string, and the appended
    // slash, which would turn an empty folder into the file system's root.
    if (dir.empty()) {
        DebugOut("System report: no folder given");
        return false;
    }
    if (dir.back() != '/') dir += '/';
    std::string path = dir + "dxdiag.xml";
    str xml = BuildSystemReportXml();
    std::string temp;
    const int fd = CreateTemporaryFile(path, &temp);
    FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    // fdopen takes over the descriptor only when it succeeds; after a failure it must be closed
    // here or it leaks.
    if (fd >= 0 && !f) ::close(fd);
    bool ok = f != nullptr;
    if (ok) {
        size_t n = size_t(xml.ByteLength());
        ok = std::fwrite(xml.c_str(), 1, n, f) == n;
        // fclose flushes the buffered data, so a full disk may show up only here. It stands first
        // in the expression so that the file is closed even after a short write.
        ok = (std::fclose(f) == 0) && ok;
        if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    }
    // After a successful rename the temporary name no longer exists, so only a failed attempt has
    // something to remove. EndTemporaryFile runs in both cases, once the file has been renamed or
    // removed.
    if (!ok && !temp.empty()) std::remove(temp.c_str());
    if (!temp.empty()) EndTemporaryFile(temp);
    if (!ok) {
        std::string line = "System report: could not write " + path;
        DebugOut(line.c_str());
    }
    return ok;
}

// --- Device acceptance ---

namespace {

constexpr uint32_t kCmpGreaterEqualCap = 0x80;
constexpr uint32_t kDynamicTexturesCap = 0x20000000;
// The low two bytes hold the major and minor version, so 0x0104 is 1.4. Tokens of the same shader
// kind can therefore be compared as plain numbers: 2.0, 0xFFFF0200, is greater than 1.4.
constexpr uint32_t kPixelShader14Token = 0xFFFF0104;
constexpr uint32_t kVertexShader11Token = 0xFFFE0101;
constexpr uint32_t kBackBufferX8R8G8B8 = 22;
constexpr uint32_t kTextureResource = 3;
constexpr uint32_t kUsageRenderTargetBit = 0x1;
constexpr uint32_t kUsagePostPixelShaderBlending = 0x80000;
constexpr uint32_t kUsageWrapAndMip = 0x200000;
// A diagnostic report larger than this is not read.
constexpr int kMaxDiagnosticReportBytes = 4 << 20;

std::mutex g_shaderLogLock;
// A separate flag is needed because 0 is also a possible version: without it, a device reporting 0
// would match the initial g_loggedPixelShader and never be logged.
bool g_shaderLogged = false;
uint32_t g_loggedPixelShader = 0;

// Lets each check log its reason and refuse in a single return statement.
bool Refuse(const char* line) {
    DebugOut(line);
    return false;
}

}  // namespace

void ResetLoggedPixelShaderVersion() {
    std::lock_guard<std::mutex> guard(g_shaderLogLock);
    g_shaderLogged = false;
    g_loggedPixelShader = 0;
}

// Runs the checks in order and stops at the first that fails, so at most one refusal is logged
// here. An empty selectFormats is skipped, while an empty formats query refuses the device at the
// alpha blending check. A refusal by selectFormats, or by the final back-buffer format test,
// writes no line of its own here.
bool CheckDeviceAcceptable(const TDeviceCapsRecord& caps, uint32_t /*adapterFormat*/, uint32_t backBufferFormat,
                           bool /*windowed*/, const TDeviceFormatQuery& formats,
                           const std::function<bool()>& selectFormats) {
    // 1.
    if (!TSettings::GetBool("disablealphatest") && !(caps.alphaCmpCaps & kCmpGreaterEqualCap))
        return Refuse("Device failed: No support for alpha test D3DCMP_GREATEREQUAL");
    // 2.
    if (selectFormats && !selectFormats()) return false;
    // 3.
    auto accepts = [&](uint32_t usage) { return formats && formats(usage, kTextureResource, backBufferFormat); };
    if (!accepts(kUsagePostPixelShaderBlending)) return Refuse("Device failed: No support for alpha blending.");
    if (!accepts(kUsageWrapAndMip)) return Refuse("Device failed: No support for texture wrapping and mipmapping.");
    if (!accepts(kUsageRenderTargetBit)) return Refuse("Device failed: No support for render target textures.");
    // 4.
    if (!(caps.caps2 & kDynamicTexturesCap)) return Refuse("Device failed: No support for dynamic textures.");
    // 5.
    {
        // The lock is held across the comparison, the log call and the update, so two threads
        // checking the same device write the version once. It is logged again only when it changes
        // or after ResetLoggedPixelShaderVersion.
        std::lock_guard<std::mutex> guard(g_shaderLogLock);
        if (!g_shaderLogged || g_loggedPixelShader != caps.pixelShaderVersion) {
            DebugOut(StrFormat("Pixel Shader Version: %x", caps.pixelShaderVersion));
            g_shaderLogged = true;
            g_loggedPixelShader = caps.pixelShaderVersion;
        }
    }
    // 6.
    if (TSettings::GetBool("needshaders")) {
        if (caps.pixelShaderVersion < kPixelShader14Token)
            return Refuse("Device failed: No support for pixel shader 1.4.");
        if (caps.vertexShaderVersion < kVertexShader11Token)
            return Refuse("Device failed: No support for vertex shader 1.1.");
    }
    // 7.
    return backBufferFormat == kBackBufferX8R8G8B8;
}

// --- Device specs ---

namespace {

void AddValue(tinyxml2::XMLElement* root, const char* name, const std::string& text) {
    AddElement(root, name)->SetText(text.c_str());
}

// Copies each named child of from (when present) as an element whose text
// is the value of its first child, or "none".
void CopyChildren(tinyxml2::XMLElement* root, const tinyxml2::XMLElement* from,
                  std::initializer_list<const char*> names) {
    // A missing section arrives as null from Child and simply contributes nothing.
    if (!from) return;
    for (const char* name : names) {
        const tinyxml2::XMLElement* found = from->FirstChildElement(name);
        if (!found) continue;
        // Only the first child node is used. For a text node its value is the text; for a nested
        // element it would be that element's name.
        const tinyxml2::XMLNode* first = found->FirstChild();
        AddValue(root, name, first && first->Value() ? first->Value() : "none");
    }
}

// Passes null through, so a path such as DirectSound, SoundDevices, SoundDevice can be nested
// without a test at each level. Only the first element of each name is followed, so further
// devices are ignored.
const tinyxml2::XMLElement* Child(const tinyxml2::XMLElement* e, const char* name) {
    return e ? e->FirstChildElement(name) : nullptr;
}

// Flattens the report: values from all three sections become direct children of root, without
// their section names. DriverDate and DriverSize can thus occur twice, the display's before the
// sound device's. The size limit is tested again because BuildDeviceSpecsXml also accepts a report
// straight from its caller.
void CopyDiagnosticText(tinyxml2::XMLElement* root, const char* data, size_t size) {
    if (!data || size == 0 || size > size_t(kMaxDiagnosticReportBytes)) return;
    TXmlDocument doc;
    if (!ParseXmlText(doc, data, size, "user:dxdiag.xml")) return;
    const tinyxml2::XMLElement* diag = doc.FirstChildElement("DxDiag");
    if (!diag) return;
    CopyChildren(root, Child(diag, "SystemInformation"),
                 {"MachineName", "OperatingSystem", "Language", "PageFile", "Processor", "Memory", "DirectXVersion",
                  "Processor"});
    CopyChildren(root, Child(Child(diag, "DisplayDevices"), "DisplayDevice"),
                 {"CardName", "Manufacturer", "ChipType", "DACType", "DeviceKey", "DisplayMemory", "CurrentMode",
                  "MonitorMaxRes", "DriverVersion", "DriverDate", "DriverSize", "DDIVersion", "DeviceIdentifier",
                  "VendorID", "DeviceID", "RevisionID"});
    CopyChildren(root, Child(Child(Child(diag, "DirectSound"), "SoundDevices"), "SoundDevice"),
                 {"Description", "HardwareID", "DriverDate", "DriverSize", "DriverProvider", "PrimaryBuffers"});
}

// Reads "user:dxdiag.xml" (nothing when it is missing or too large).
std::vector<char> ReadDiagnosticReport() {
    TFile file;
    if (!file.Open(str("user:dxdiag.xml"), kFileModeRead)) return {};
    int length = file.GetLength();
    // The limits are tested before the buffer is allocated, so an oversized file costs no memory.
    if (length <= 0 || length > kMaxDiagnosticReportBytes) return {};
    std::vector<char> bytes(static_cast<size_t>(length));
    // A short read discards everything, so a truncated report is never parsed.
    if (file.Read(bytes.data(), length) != length) return {};
    return bytes;
}

// Lower-case digits without a prefix: 0xFFFF0300 becomes "ffff0300". The std::string copies the
// characters before the temporary str is destroyed.
std::string Hex(uint32_t v) { return StrFormat("%x", v).c_str(); }
std::string Dec(uint32_t v) { return StrFormat("%d", int(v)).c_str(); }

}  // namespace

str BuildDeviceSpecsXml(const TDeviceCapsRecord* caps) {
    std::vector<char> report = ReadDiagnosticReport();
    // With no usable report the vector is empty and its size 0, which CopyDiagnosticText treats as
    // nothing to add.
    return BuildDeviceSpecsXml(caps, report.data(), report.size());
}

// Null caps produce a NoDX9 element in place of the capability values. The diagnostic values are
// appended in either case, so the machine is still described when there is no device.
str BuildDeviceSpecsXml(const TDeviceCapsRecord* caps, const char* report, size_t reportSize) {
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* root = AddElement(&doc, "specs");
    if (caps) {
        AddValue(root, "MaxTextureSize",
                 StrFormat("%dx%d", int(caps->maxTextureWidth), int(caps->maxTextureHeight)).c_str());
        AddValue(root, "PixelShaderMask", Hex(caps->pixelShaderVersion));
        AddValue(root, "VertexShaderMask", Hex(caps->vertexShaderVersion));
        AddValue(root, "MaxSimultaneousTextures", Dec(caps->maxSimultaneousTextures));
        AddValue(root, "MaxPrimitiveCount", Dec(caps->maxPrimitiveCount));
        AddValue(root, "StretchRectFilterCaps", Hex(caps->stretchRectFilterCaps));
        AddValue(root, "TextureAddressCaps", Hex(caps->textureAddressCaps));
        AddValue(root, "PrimitiveMiscCaps", Hex(caps->primitiveMiscCaps));
        AddValue(root, "RasterCaps", Hex(caps->rasterCaps));
        AddValue(root, "DevCaps", Hex(caps->devCaps));
        AddValue(root, "FVFCaps", Hex(caps->fvfCaps));
    } else {
        AddValue(root, "NoDX9", "DirectX 9 lib not found or couldn't load");
    }
    CopyDiagnosticText(root, report, reportSize);
    return Print(doc);
}

namespace {
// The "collectspecs" setting writes this report.
const bool sReportWriterInstalled = (SetSystemReportWriter(&WriteSystemReport), true);
}  // namespace

}  // namespace TR50
