// The framework's binary record reader: DFileBase, an abstract file with
// 64-bit positions and typed readers, and DFileTFile, its implementation on
// the engine's TFile (so paths go through the engine's prefixes and packs).
// Files are opened for reading only, whatever mode is asked for.
//
// Bounds: a typed reader that runs out of file answers 0 (or the empty
// string) rather than leftover bytes, and the position never leaves the
// file: seeks are clamped by the engine file, and a string reads at most
// 65,535 bytes (its 16-bit length) and never more than the file holds.
#pragma once

#include <cstdint>

#include "core/base/str.h"
#include "core/file/file.h"

namespace TR50 {

class DFileBase {
public:
    DFileBase() = default;
    virtual ~DFileBase();
    DFileBase(const DFileBase&) = delete;
    DFileBase& operator=(const DFileBase&) = delete;

    virtual bool Open(const str& name, int mode) = 0;
    // True when exactly count bytes were read.
    virtual bool Read(void* buffer, int64_t count) = 0;
    virtual bool WriteString(const str& text) = 0;
    virtual bool Write(const void* buffer, int64_t count) = 0;
    virtual void Flush() = 0;
    virtual int64_t Tell() = 0;
    virtual int64_t GetLength() = 0;
    // Always true.
    virtual bool Seek(int64_t offset) = 0;
    // True when the position reached the offset.
    virtual bool SeekChecked(int64_t offset) = 0;
    // True when the position moved by exactly the distance.
    virtual bool Skip(int64_t distance) = 0;
    virtual bool AtEnd() = 0;
    virtual void Close() = 0;

    int GetMode() const { return m_mode; }
    const str& GetName() const { return m_name; }
    bool IsOpen() const { return m_open; }
    void SetCloseOnDestroy(bool on) { m_closeOnDestroy = on; }

protected:
    int m_mode = 0;
    str m_name;
    bool m_closeOnDestroy = false;
    bool m_open = false;
};

class DFileTFile : public DFileBase {
public:
    DFileTFile() = default;
    ~DFileTFile() override;

    // Closes, remembers name and mode, opens the engine file for reading.
    bool Open(const str& name, int mode) override;
    bool Read(void* buffer, int64_t count) override;
    bool WriteString(const str& text) override;
    bool Write(const void* buffer, int64_t count) override;
    void Flush() override {}
    // -1 when closed.
    int64_t Tell() override;
    // 0 when closed.
    int64_t GetLength() override;
    bool Seek(int64_t offset) override;
    bool SeekChecked(int64_t offset) override;
    bool Skip(int64_t distance) override;
    // True when closed.
    bool AtEnd() override;
    void Close() override;

    // Four bytes as a big-endian word, so four-character tags compare as
    // written ('MESH' reads 0x4D455348).
    uint32_t ReadTag();
    // Little-endian.
    int32_t ReadInt32();
    uint16_t ReadInt16();
    uint8_t ReadByte();
    // A 16-bit little-endian length, then that many bytes.
    str ReadString();

private:
    TFile m_file;
};

}  // namespace TR50
