// TFile, its disk, memory-block and in-memory text back ends, and the free
// functions in standard I/O shapes. The pack-member back end is in pack.cpp.
#include "core/file/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/file/pack.h"
#include "core/file/path.h"
#include "platform/tempfile.h"

namespace TR50 {

namespace {

// Computes the new position of a seek inside data of the given size. A
// result before the start or past the end becomes the size (the memory
// back ends compare positions unsigned). Returns false for an unknown origin.
bool ComputeSeek(int64_t position, int64_t size, int offset, int origin,
                 uint32_t* result, bool* clamped) {
    // The sum is made in 64 bits so that a negative result stays negative instead of wrapping.
    // With position 3, size 10 and offset -5 from the current position, target is -2, so clamped
    // is set and the result is 10.
    int64_t target = 0;
    switch (origin) {
    case kSeekCurrent: target = position + offset; break;
    case kSeekStart: target = offset; break;
    case kSeekEnd: target = size + offset; break;
    default: return false;
    }
    *clamped = target < 0 || target > size;
    *result = static_cast<uint32_t>(*clamped ? size : target);
    return true;
}

// Creates each missing folder level of the path below base, outermost first.
// rest is the part of the path after base and its separator; its last
// component is the file itself and is not created.
void CreateFoldersBelow(std::string base, std::string rest) {
    size_t slash;
    // With base "/u/data" and rest "a/b/f.txt" this makes "/u/data/a" and then "/u/data/a/b". The
    // remaining "f.txt" holds no separator, which ends the loop before the file name is treated as
    // a folder.
    while ((slash = rest.find('/')) != std::string::npos) {
        base.push_back('/');
        base.append(rest, 0, slash);
        rest.erase(0, slash + 1);
        // The mkdir result is not examined here; a level that could not be made shows when the
        // file itself is opened or created.
        if (access(base.c_str(), R_OK | W_OK) != 0)
            mkdir(base.c_str(), 0755);
    }
}

// Write modes create missing folders, but only below the user and the
// common data folder.
void CreateMissingFolders(const std::string& path) {
    for (const str& root : {GetFileLayerUserFolder(), GetFileLayerCommonFolder()}) {
        std::string folder = root.c_str();
        // The character after the prefix must be a separator, otherwise "/u/data2/x" would pass as
        // lying below "/u/data". An unset root or a path equal to the root is passed over too.
        if (folder.empty() || path.size() <= folder.size() + 1 ||
            path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/')
            continue;
        CreateFoldersBelow(folder, path.substr(folder.size() + 1));
        return;
    }
}

// Reads an unsigned decimal number; false when no digit is there.
bool ParseUnsigned(const char* text, unsigned long long* value, const char** end) {
    // strtoull itself accepts leading blanks and a sign, and would turn "-1" into a huge number,
    // so the first character has to be a digit.
    if (*text < '0' || *text > '9')
        return false;
    char* stop = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    *value = std::strtoull(text, &stop, 10);
    if (errno != 0)
        return false;
    if (end)
        *end = stop;
    return true;
}

}  // namespace

// --- TFileData ---------------------------------------------------------------

TFileData::~TFileData() = default;

void* TFileData::GetBuffer() { return nullptr; }

bool TFileData::CloseChecked() {
    Close();
    return true;
}

// --- TDiskFileData -----------------------------------------------------------

TDiskFileData::~TDiskFileData() { Close(); }

bool TDiskFileData::Open(const str& name, int mode) {
    Close();
    const char* path = name.c_str();
    if (!path[0])
        return false;
    // Read is also the fallback for an unknown mode. "wb" truncates and "ab" keeps the content,
    // and both create a missing file; "rb+" fails when the file does not exist.
    const char* how = "rb";
    switch (mode) {
    case kFileModeWrite: how = "wb"; break;
    case kFileModeAppend: how = "ab"; break;
    case kFileModeReadWrite: how = "rb+"; break;
    default: break;
    }
    m_stream = std::fopen(path, how);
    if (m_stream) {
        // A folder opens as a stream on Linux; it is not a file.
        struct stat info;
        if (fstat(fileno(m_stream), &info) == 0 && S_ISDIR(info.st_mode))
            Close();
    }
    return m_stream != nullptr;
}

void TDiskFileData::Adopt(FILE* stream) {
    Close();
    m_stream = stream;
}

void TDiskFileData::Close() {
    if (m_stream)
        std::fclose(m_stream);
    m_stream = nullptr;
    // A byte remembered from this stream must not be pushed back into the next one opened on the
    // same object.
    m_lastByte = -1;
}

bool TDiskFileData::CloseChecked() {
    if (!m_stream)
        return true;
    // The stream's error flag has to be read before fclose frees the stream. It also remembers a
    // write that failed earlier, even when this last flush succeeds.
    bool ok = std::fflush(m_stream) == 0 && !std::ferror(m_stream);
    if (std::fclose(m_stream) != 0)
        ok = false;
    // fclose gives up the stream even when it reports an error, so the pointer is dropped on both
    // outcomes and the destructor's Close does nothing more.
    m_stream = nullptr;
    m_lastByte = -1;
    return ok;
}

// Only one byte is remembered and it is forgotten once pushed back, so a second call without a
// read in between does nothing. A successful ungetc also clears the stream's end-of-file flag.
void TDiskFileData::Unget() {
    if (m_stream && m_lastByte >= 0)
        std::ungetc(m_lastByte, m_stream);
    m_lastByte = -1;
}

bool TDiskFileData::Seek(int offset, int origin) {
    if (!m_stream)
        return false;
    int whence;
    switch (origin) {
    case kSeekCurrent: whence = SEEK_CUR; break;
    case kSeekStart: whence = SEEK_SET; break;
    case kSeekEnd: whence = SEEK_END; break;
    default: return false;
    }
    // After a move the remembered byte no longer lies just before the position, so pushing it back
    // would insert a wrong byte there.
    m_lastByte = -1;
    return std::fseek(m_stream, offset, whence) == 0;
}

int TDiskFileData::GetLength() {
    if (!m_stream)
        return 0;
    // The length is found by moving to the end and back, so the caller's position is kept. The
    // seeks also clear the stream's end-of-file flag, so Eof can turn false again after this call.
    long saved = std::ftell(m_stream);
    std::fseek(m_stream, 0, SEEK_END);
    long length = std::ftell(m_stream);
    std::fseek(m_stream, saved, SEEK_SET);
    return length < 0 ? 0 : static_cast<int>(length);
}

int TDiskFileData::Tell() {
    if (!m_stream)
        return 0;
    return static_cast<int>(std::ftell(m_stream));
}

int TDiskFileData::Read(void* buffer, int count) {
    if (!m_stream || count <= 0 || !buffer)
        return 0;
    size_t got = std::fread(buffer, 1, static_cast<size_t>(count), m_stream);
    // A read that delivers nothing keeps the earlier byte, so Unget still works after a reader has
    // run into the end.
    if (got > 0)
        m_lastByte = static_cast<const uint8_t*>(buffer)[got - 1];
    return static_cast<int>(got);
}

int TDiskFileData::Write(const void* buffer, int count) {
    if (!m_stream || count <= 0 || !buffer)
        return 0;
    m_lastByte = -1;
    return static_cast<int>(std::fwrite(buffer, 1, static_cast<size_t>(count), m_stream));
}

bool TDiskFileData::Eof() {
    return !m_stream || std::feof(m_stream) != 0;
}

// --- TMemoryFile -------------------------------------------------------------

TMemoryFile::~TMemoryFile() { Close(); }

bool TMemoryFile::Open(const str& name, int mode) {
    Close();
    m_mode = mode;
    // The block is read-only, so write, append and read-write are all refused. Close has already
    // run, which leaves an empty object on this and the later failures.
    if (mode >= kFileModeWrite)
        return false;
    const char* text = name.c_str();
    if (text[0] != '&')
        return false;
    unsigned long long address = 0, size = 0;
    const char* end = nullptr;
    // For "&4096,16" the address is parsed from just after the "&", giving 4096, and the size from
    // just after the comma, giving 16. A zero address is refused because a null m_base means
    // closed.
    if (!ParseUnsigned(text + 1, &address, &end) || address == 0)
        return false;
    const char* comma = std::strchr(text, ',');
    if (!comma || !ParseUnsigned(comma + 1, &size, nullptr) || size > UINT32_MAX) {
        Close();
        return false;
    }
    // The bytes are not copied and this object does not own them, so the block must stay valid for
    // as long as the file is read.
    m_base = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    m_size = static_cast<uint32_t>(size);
    m_position = 0;
    return true;
}

void TMemoryFile::Close() {
    m_base = nullptr;
    m_position = 0;
    m_size = 0;
}

void TMemoryFile::Unget() { Seek(-1, kSeekCurrent); }

bool TMemoryFile::Seek(int offset, int origin) {
    bool clamped = false;
    return ComputeSeek(m_position, m_size, offset, origin, &m_position, &clamped);
}

int TMemoryFile::GetLength() { return static_cast<int>(m_size); }

int TMemoryFile::Tell() { return static_cast<int>(m_position); }

int TMemoryFile::Read(void* buffer, int count) {
    if (!m_base || count <= 0 || !buffer)
        return 0;
    // This cannot wrap because m_position never exceeds m_size: ComputeSeek clamps to the size and
    // a read advances by at most what is left.
    uint32_t left = m_size - m_position;
    uint32_t n = static_cast<uint32_t>(count) < left ? static_cast<uint32_t>(count) : left;
    std::memcpy(buffer, m_base + m_position, n);
    m_position += n;
    return static_cast<int>(n);
}

int TMemoryFile::Write(const void*, int) { return 0; }

// Both values are 0 when the file is closed or the block is empty, so the end is then reported
// before any read.
bool TMemoryFile::Eof() { return m_position == m_size; }

// --- TStringFileData ---------------------------------------------------------

TStringFileData::~TStringFileData() { Close(); }

bool TStringFileData::Open(const str&, int mode) {
    Close();
    // Close raises the end flag, so it has to be lowered after that call; a fresh buffer reports
    // its end only once a read has come up short. The name is ignored and every mode starts empty.
    m_end = false;
    m_mode = mode;
    return true;
}

void TStringFileData::Close() {
    delete[] m_buffer;
    m_buffer = nullptr;
    m_capacity = 0;
    m_length = 0;
    m_position = 0;
    m_end = true;
}

void TStringFileData::Unget() {
    Seek(-1, kSeekCurrent);
    m_end = false;
}

bool TStringFileData::Seek(int offset, int origin) {
    bool clamped = false;
    if (!ComputeSeek(m_position, m_length, offset, origin, &m_position, &clamped))
        return false;
    // A clamped move still succeeds but leaves the end flag as it was; only a target inside the
    // data, its end included, clears it.
    if (!clamped)
        m_end = false;
    return true;
}

int TStringFileData::GetLength() { return static_cast<int>(m_length); }

int TStringFileData::Tell() { return static_cast<int>(m_position); }

int TStringFileData::Read(void* buffer, int count) {
    if (count <= 0 || !buffer)
        return 0;
    uint32_t n = static_cast<uint32_t>(count);
    // Asking for exactly what is left does not raise the flag. With length 10 and position 8, a
    // read of 2 returns 2 and leaves it alone, while a read of 3 also returns 2 but sets it.
    if (static_cast<uint64_t>(m_position) + n > m_length) {
        m_end = true;
        n = m_length - m_position;
    }
    // m_buffer is null before the first write, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (n)
        std::memcpy(buffer, m_buffer + m_position, n);
    m_position += n;
    return static_cast<int>(n);
}

int TStringFileData::Write(const void* buffer, int count) {
    if (count <= 0 || !buffer)
        return 0;
    uint64_t needed = static_cast<uint64_t>(m_position) + static_cast<uint32_t>(count);
    // Length and position are handed out as int, so a write that would carry them past that range
    // is refused whole.
    if (needed > INT32_MAX)
        return 0;
    if (needed > m_capacity) {
        // Doubling keeps a run of small writes cheap. From capacity 0 a write of 10 gets 20 bytes;
        // a further write of 15 at position 10 needs 25, and doubling to 40 is enough.
        uint64_t capacity = uint64_t(m_capacity) * 2;
        if (capacity < needed)
            capacity = uint64_t(m_capacity) * 2 + uint64_t(count) * 2;
        // The old buffer is released only after the new one exists and is filled, so a failed
        // allocation returns 0 and loses nothing. Growing also invalidates a pointer obtained
        // earlier from GetBuffer.
        uint8_t* grown = new (std::nothrow) uint8_t[capacity];
        if (!grown)
            return 0;
        if (m_length)
            std::memcpy(grown, m_buffer, m_length);
        delete[] m_buffer;
        m_buffer = grown;
        m_capacity = static_cast<uint32_t>(capacity);
    }
    std::memcpy(m_buffer + m_position, buffer, static_cast<size_t>(count));
    m_position += static_cast<uint32_t>(count);
    // Overwriting bytes in the middle does not shorten the data; the length grows only when the
    // write ends beyond it.
    if (m_position > m_length)
        m_length = m_position;
    return count;
}

bool TStringFileData::Eof() { return m_end; }

void* TStringFileData::GetBuffer() { return m_buffer; }

// --- TFile -------------------------------------------------------------------

TFile::TFile() { EnsureFileSystemMutexes(); }

TFile::~TFile() { Close(); }

bool TFile::Open(const str& path, int mode) {
    Close();
    // The name is compared before ResolvePath, so the in-memory file takes no part in path lookup.
    if (std::strcmp(path.c_str(), "buffer:") == 0) {
        m_data = new TStringFileData;
        m_data->Open(str(), mode);
        return true;
    }
    // Only reading asks for the existence check; the writing modes must be able to name a file
    // that is not there yet.
    str resolved = ResolvePath(path, mode <= kFileModeRead);
    const char* location = resolved.c_str();
    if (!location[0])
        return false;
    if (location[0] == '@' || location[0] == '&') {
        if (location[0] == '@')
            m_data = new TFlatFileMap;
        else
            m_data = new TMemoryFile;
        // A failed open leaves the back end in place, reading as empty.
        return m_data->Open(resolved, mode);
    }
    if (mode >= kFileModeWrite && mode <= kFileModeReadWrite)
        CreateMissingFolders(location);
    // The disk back end is stored in the handle only once it has opened, so a failed disk open
    // leaves IsOpen false, unlike the block and pack case above.
    TDiskFileData* disk = new TDiskFileData;
    if (!disk->Open(resolved, mode)) {
        delete disk;
        return false;
    }
    m_data = disk;
    return true;
}

bool TFile::OpenTemporaryBeside(const str& path, std::string* temporaryPath, std::string* targetPath) {
    Close();
    const str resolved = ResolvePath(path, false);
    const char* location = resolved.c_str();
    // Packs and memory blocks have no folder to put a temporary file in, so only plain disk
    // locations go on.
    if (!location[0] || location[0] == '@' || location[0] == '&')
        return false;
    CreateMissingFolders(location);
    std::string temporary;
    const int fd = CreateTemporaryFile(location, &temporary);
    if (fd < 0)
        return false;
    // On success the stream takes over the descriptor. On failure it still belongs to this
    // function, which closes it, removes the file and ends the temporary file's bookkeeping.
    FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
        ::close(fd);
        ::unlink(temporary.c_str());
        EndTemporaryFile(temporary);
        return false;
    }
    TDiskFileData* disk = new TDiskFileData;
    // Adopt makes the back end the stream's owner, so TFile::Close flushes and closes it. The
    // rename stays with the caller, who should first see Close return true.
    disk->Adopt(stream);
    m_data = disk;
    *temporaryPath = temporary;
    *targetPath = location;
    return true;
}

bool TFile::Close() {
    // The result must be taken before the delete, because the back end's destructor closes without
    // reporting errors.
    bool ok = m_data ? m_data->CloseChecked() : true;
    delete m_data;
    m_data = nullptr;
    return ok;
}

bool TFile::Seek(int offset, int origin) {
    return m_data ? m_data->Seek(offset, origin) : false;
}

int TFile::GetLength() { return m_data ? m_data->GetLength() : 0; }

int TFile::Tell() { return m_data ? m_data->Tell() : -1; }

int TFile::Read(void* buffer, int count) {
    return m_data ? m_data->Read(buffer, count) : 0;
}

int TFile::Write(const void* buffer, int count) {
    return m_data ? m_data->Write(buffer, count) : 0;
}

bool TFile::Eof() { return m_data ? m_data->Eof() : true; }

void TFile::Unget() {
    if (m_data)
        m_data->Unget();
}

void* TFile::GetBuffer() { return m_data ? m_data->GetBuffer() : nullptr; }

int TFile::WriteString(const str& text) {
    if (!m_data)
        return 0;
    return m_data->Write(text.c_str(), text.ByteLength());
}

// --- Free functions ----------------------------------------------------------

TFile* FileOpen(const str& path, int mode) {
    TFile* file = new TFile;
    if (!file->Open(path, mode)) {
        // A failed pack or block open leaves a back end inside the handle; deleting the handle
        // here releases that too, so callers only ever see null.
        delete file;
        return nullptr;
    }
    return file;
}

TFile* FileOpenCStr(const char* path, int mode) {
    return FileOpen(str(path ? path : ""), mode);
}

int FileClose(TFile* file) {
    if (!file)
        return 0;
    bool ok = file->Close();
    // The handle is gone even when -1 is returned, so the caller can neither retry nor use the
    // pointer again.
    delete file;
    return ok ? 0 : -1;
}

int FileSeek(TFile* file, int offset, int origin) {
    return file && file->Seek(offset, origin) ? 0 : -1;
}

int FileTell(TFile* file) { return file ? file->Tell() : -1; }

int FileRead(TFile* file, void* buffer, int count) {
    return file ? file->Read(buffer, count) : 0;
}

int FileWrite(TFile* file, const void* buffer, int count) {
    return file ? file->Write(buffer, count) : 0;
}

int FileEof(TFile* file) { return !file || file->Eof() ? 1 : 0; }

int FileGetChar(TFile* file) {
    // Both checks are needed: a disk file at its end does not report Eof until a read has come
    // back short. The unsigned byte keeps the value 255 distinct from -1.
    if (!file || file->Eof())
        return -1;
    uint8_t byte = 0;
    return file->Read(&byte, 1) == 1 ? byte : -1;
}

void FileUnget(TFile* file) {
    if (file)
        file->Unget();
}

bool FileIsClosed(TFile* file) { return !file || !file->IsOpen(); }

char* FileGetLine(TFile* file, char* buffer, int size) {
    if (!buffer || size <= 0)
        return nullptr;
    buffer[0] = 0;
    if (!file)
        return nullptr;
    int stored = 0;
    // One place is kept for the terminating zero, so a size of 1 reads nothing and returns null.
    while (stored < size - 1) {
        char byte;
        if (file->Read(&byte, 1) != 1)
            break;
        buffer[stored++] = byte;
        if (byte == '\n')
            break;
        // The byte after a carriage return is examined even when the buffer has just become full,
        // so a pair is not split over two calls. "ab\r\ncd" is stored as "ab\n" and leaves "cd"
        // for the next call.
        if (byte == '\r') {
            char next;
            if (file->Read(&next, 1) != 1)
                break;
            if (next == '\n') {
                buffer[stored - 1] = '\n';
                break;
            }
            // The byte looked at belongs to the text that follows, so the position moves back for
            // it to be read again.
            file->Seek(-1, kSeekCurrent);
        }
    }
    buffer[stored] = 0;
    // The result points at the end of the line, so subtracting buffer from it gives the length.
    return stored > 0 ? buffer + stored : nullptr;
}

namespace TFileSystem {

bool FileExists(const str& path) {
    return ResolvePath(path, true).c_str()[0] != 0;
}

bool FileExists(const char* path) { return FileExists(str(path ? path : "")); }

}  // namespace TFileSystem

}  // namespace TR50
