// The engine's file handle and its back ends. A TFile is opened with an
// engine path (see path.h); what the path resolves to picks the back end: a
// disk file, a registered memory block ("&address,size"), a pack member
// ("@pack:offset,size", see pack.h) or the in-memory text "buffer:". Every
// operation is safe on a closed handle. Free functions shaped like the
// standard I/O calls wrap the handle for code written against such calls.
//
// Open modes: 0 read, 1 write (create or truncate), 2 append, 3 read and
// write an existing file. Seek origins: 0 from the current position, 1 from
// the start, 2 from the end (not the standard I/O order).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/base/str.h"

namespace TR50 {

enum : int {
    kFileModeRead = 0,
    kFileModeWrite = 1,
    kFileModeAppend = 2,
    kFileModeReadWrite = 3,
};

enum : int {
    kSeekCurrent = 0,
    kSeekStart = 1,
    kSeekEnd = 2,
};

// A back end of TFile. Each back end decides what "end of file" means; see
// the classes below.
class TFileData {
public:
    virtual ~TFileData();
    virtual bool Open(const str& name, int mode) = 0;
    // Releases the data; safe to repeat.
    virtual void Close() = 0;
    // Close, telling whether everything written reached its destination
    // (a full disk often shows only when the data is flushed). The base
    // closes and answers true.
    virtual bool CloseChecked();
    // Steps back over the last byte read.
    virtual void Unget() = 0;
    // Moves the position; false when the origin is unknown or the back end
    // refused the move.
    virtual bool Seek(int offset, int origin) = 0;
    virtual int GetLength() = 0;
    virtual int Tell() = 0;
    // Copies up to count bytes; returns the number copied.
    virtual int Read(void* buffer, int count) = 0;
    virtual int Write(const void* buffer, int count) = 0;
    virtual bool Eof() = 0;
    // The whole data in memory, or null when the back end has none.
    virtual void* GetBuffer();
};

// A file on disk through a standard I/O stream. Eof turns true only after a
// read came back short. One byte of push-back, right after a read.
class TDiskFileData : public TFileData {
public:
    TDiskFileData() = default;
    ~TDiskFileData() override;
    bool Open(const str& name, int mode) override;
    void Close() override;
    bool CloseChecked() override;
    void Unget() override;
    bool Seek(int offset, int origin) override;
    int GetLength() override;
    int Tell() override;
    int Read(void* buffer, int count) override;
    int Write(const void* buffer, int count) override;
    bool Eof() override;
    // Takes an open stream (its owner from now on), closing what was open.
    void Adopt(FILE* stream);

private:
    FILE* m_stream = nullptr;
    int m_lastByte = -1;
};

// A read-only view of a block registered with RegisterMemoryFile, opened by
// its location "&address,size" (unsigned decimals). Eof is true as soon as
// the position reaches the size.
class TMemoryFile : public TFileData {
public:
    TMemoryFile() = default;
    ~TMemoryFile() override;
    bool Open(const str& name, int mode) override;
    void Close() override;
    void Unget() override;
    bool Seek(int offset, int origin) override;
    int GetLength() override;
    int Tell() override;
    int Read(void* buffer, int count) override;
    int Write(const void* buffer, int count) override;
    bool Eof() override;

private:
    const uint8_t* m_base = nullptr;
    uint32_t m_position = 0;
    uint32_t m_size = 0;
    int m_mode = 0;
};

// A growable in-memory file, opened by the exact name "buffer:". Its end
// flag is set by a read that asked for more than was left and by Close.
class TStringFileData : public TFileData {
public:
    TStringFileData() = default;
    ~TStringFileData() override;
    bool Open(const str& name, int mode) override;
    void Close() override;
    void Unget() override;
    bool Seek(int offset, int origin) override;
    int GetLength() override;
    int Tell() override;
    int Read(void* buffer, int count) override;
    int Write(const void* buffer, int count) override;
    bool Eof() override;
    // The bytes written so far (not terminated); null before the first write.
    void* GetBuffer() override;

    int GetCapacity() const { return static_cast<int>(m_capacity); }

private:
    int m_mode = 0;
    uint8_t* m_buffer = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    uint32_t m_position = 0;
    bool m_end = true;
};

// The engine's file handle. Owns its back end; every operation answers a
// neutral value while the handle is closed (see each function).
class TFile {
public:
    TFile();
    ~TFile();
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    // Closes, resolves the path and opens the matching back end. Write modes
    // create missing folders below the user and common data folders.
    bool Open(const str& path, int mode);
    // Opens a new temporary file for writing beside the disk file that path
    // resolves to (CreateTemporaryFile), after making missing folders as a
    // write to path would. *temporaryPath gets the temporary file's disk
    // path and *targetPath the target's, for the rename into place. False
    // when path names no disk file or the file cannot be made.
    bool OpenTemporaryBeside(const str& path, std::string* temporaryPath, std::string* targetPath);
    // False when data written through the handle could not be stored (a
    // write error, or one that showed only at the flush); true otherwise,
    // also for a closed handle.
    bool Close();
    bool IsOpen() const { return m_data != nullptr; }

    bool Seek(int offset, int origin);   // false when closed
    int GetLength();                     // 0 when closed
    int Tell();                          // -1 when closed
    int Read(void* buffer, int count);   // 0 when closed
    int Write(const void* buffer, int count);  // 0 when closed
    bool Eof();                          // true when closed
    void Unget();
    void* GetBuffer();                   // null when closed
    // Writes the string's bytes without a terminator; returns the count.
    int WriteString(const str& text);

    // The back end, for tests and for code that needs its specific calls.
    TFileData* GetData() const { return m_data; }

private:
    TFileData* m_data = nullptr;
};

// Standard I/O shapes over a TFile pointer. A null file answers like a
// closed one.
TFile* FileOpen(const str& path, int mode);
TFile* FileOpenCStr(const char* path, int mode);
// 0, or -1 when the handle's data could not be stored (see TFile::Close).
int FileClose(TFile* file);
int FileSeek(TFile* file, int offset, int origin);  // 0 on success, -1 else
int FileTell(TFile* file);
int FileRead(TFile* file, void* buffer, int count);
int FileWrite(TFile* file, const void* buffer, int count);
int FileEof(TFile* file);
// The next byte as 0..255; -1 when Eof is already true or nothing was read.
int FileGetChar(TFile* file);
void FileUnget(TFile* file);
bool FileIsClosed(TFile* file);
// Reads one line of at most size-1 bytes into buffer, keeping its line feed;
// a carriage return followed by a line feed is stored as one line feed, a
// lone carriage return stays in the text. Returns a pointer to the
// terminating zero, or null when no byte at all could be read.
char* FileGetLine(TFile* file, char* buffer, int size);

namespace TFileSystem {
// True when the path resolves (with the existence check) to a location.
bool FileExists(const str& path);
bool FileExists(const char* path);
}  // namespace TFileSystem

}  // namespace TR50
