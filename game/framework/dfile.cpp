// DFileTFile over the engine's file handle (see dfile.h).
#include "game/framework/dfile.h"

#include <limits>
#include <string>

namespace TR50 {

// Clears only the flag, since the base has no handle to close; DFileTFile's destructor has already
// closed its own file by now.
DFileBase::~DFileBase()
{
    if (m_closeOnDestroy) m_open = false;
}

DFileTFile::~DFileTFile() { Close(); }

// The name and mode are kept even when opening fails; Close has cleared m_open, so a failure
// leaves it false.
bool DFileTFile::Open(const str& name, int mode)
{
    Close();
    m_name = name;
    m_mode = mode;
    if (m_file.Open(name, kFileModeRead)) m_open = true;
    return m_open;
}

bool DFileTFile::Read(void* buffer, int64_t count)
{
    // The engine file counts in int, so a larger count is refused rather than cut down: 4294967300
    // would turn into 4.
    if (count < 0 || count > std::numeric_limits<int>::max()) return false;
    if (count == 0) return true;
    return int64_t(m_file.Read(buffer, int(count))) == count;
}

bool DFileTFile::WriteString(const str& text)
{
    return m_file.WriteString(text) == text.ByteLength();
}

bool DFileTFile::Write(const void* buffer, int64_t count)
{
    if (count < 0 || count > std::numeric_limits<int>::max()) return false;
    return int64_t(m_file.Write(buffer, int(count))) == count;
}

int64_t DFileTFile::Tell() { return int64_t(m_file.Tell()); }

int64_t DFileTFile::GetLength() { return int64_t(m_file.GetLength()); }

bool DFileTFile::Seek(int64_t offset)
{
    m_file.Seek(int(int32_t(uint32_t(uint64_t(offset)))), kSeekStart);
    return true;
}

bool DFileTFile::SeekChecked(int64_t offset)
{
    m_file.Seek(int(int32_t(uint32_t(uint64_t(offset)))), kSeekStart);
    // An offset beyond the file is clamped and one beyond 32 bits loses its high half (4294967296
    // seeks to 0); both show up here as a different position.
    return Tell() == offset;
}

bool DFileTFile::Skip(int64_t distance)
{
    const int64_t before = Tell();
    m_file.Seek(int(int32_t(uint32_t(uint64_t(distance)))), kSeekCurrent);
    return Tell() == before + distance;
}

bool DFileTFile::AtEnd() { return m_file.Eof(); }

void DFileTFile::Close()
{
    if (!m_open) return;
    // With the flag cleared, a second Close does nothing, so Open and the destructor can call it
    // freely.
    m_open = false;
    m_file.Close();
}

uint32_t DFileTFile::ReadTag()
{
    uint8_t b[4] = {};
    if (!Read(b, 4)) return 0;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

int32_t DFileTFile::ReadInt32()
{
    uint8_t b[4] = {};
    if (!Read(b, 4)) return 0;
    // Bytes 2C 01 00 00 give 300. The unsigned casts keep the top byte's shift out of a signed
    // int's sign bit.
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

uint16_t DFileTFile::ReadInt16()
{
    uint8_t b[2] = {};
    if (!Read(b, 2)) return 0;
    return uint16_t(b[0] | b[1] << 8);
}

uint8_t DFileTFile::ReadByte()
{
    uint8_t b = 0;
    if (!Read(&b, 1)) return 0;
    return b;
}

str DFileTFile::ReadString()
{
    // A failed length read also gives 0, so it looks the same as an empty string.
    const uint16_t length = ReadInt16();
    if (length == 0) return str();
    std::string bytes(length, '\0');
    if (!Read(bytes.data(), length)) return str();
    return str(bytes.data(), int(length));
}

}  // namespace TR50
