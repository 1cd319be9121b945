// Pack files (".cvp") and memory-mapped files. A pack holds a directory and
// its members' bytes; mounting one puts each member name into the file index
// as "@pack:offset,size" and maps the whole pack read-only. A TFlatFileMap
// reads a member straight from the mapped view.
//
// Pack layout (little-endian): "CVPK", int32 entry count, then per entry a
// name length byte, the name (no terminator, "/" separators), int32 offset
// from the start of the pack and int32 size. Entries whose member does not
// lie inside the file are skipped when the pack is mounted.
#pragma once

#include <cstdint>
#include <memory>

#include "core/file/file.h"
#include "core/base/str.h"

namespace TR50 {

class TMutex;

// One read-only mapping of a whole file.
class TFileMapData {
public:
    TFileMapData() = default;
    ~TFileMapData();
    TFileMapData(const TFileMapData&) = delete;
    TFileMapData& operator=(const TFileMapData&) = delete;

    // Maps the whole file read-only; a leading "::" is dropped. True on
    // success.
    bool Open(const str& path);
    void Close();
    const uint8_t* GetView() const { return m_view; }
    uint64_t GetViewSize() const { return m_viewSize; }

private:
    int m_fd = -1;
    const uint8_t* m_view = nullptr;
    uint64_t m_viewSize = 0;
};

// A mounted pack: its path and a shared mapping. Copies share the mapping;
// it is unmapped with the last reference (open member handles hold one).
class TFileMapHandler {
public:
    bool Open(const str& path);
    void Close();
    const uint8_t* GetView() const;
    uint64_t GetViewSize() const;
    const str& GetPath() const { return m_path; }
    const std::shared_ptr<TFileMapData>& GetData() const { return m_data; }

private:
    std::shared_ptr<TFileMapData> m_data;
    str m_path;
};

// A pack member opened by its location "@pack:offset,size". Reads take no
// lock. The end flag is set by a read that asked for more than was left.
class TFlatFileMap : public TFileData {
public:
    TFlatFileMap() = default;
    ~TFlatFileMap() override;
    bool Open(const str& location, int mode) override;
    void Close() override;
    void Unget() override;
    bool Seek(int offset, int origin) override;
    int GetLength() override;
    int Tell() override;
    int Read(void* buffer, int count) override;
    int Write(const void* buffer, int count) override;
    bool Eof() override;

private:
    int m_mode = 0;
    const uint8_t* m_base = nullptr;
    uint32_t m_size = 0;
    uint32_t m_position = 0;
    bool m_end = true;
    // Keeps the pack mapped while this member is open.
    std::shared_ptr<TFileMapData> m_view;
};

// The pack mutex, created on first use; taken after the index mutex.
TMutex* GetPackMutex();

// Mounts every file of the folder whose name contains ".cvp", in byte order
// of the names, so later packs replace earlier ones' entries.
void MountPackFiles(const str& folder);

// Reads the pack's directory into the file index and maps the pack. A path
// mounted before keeps its pack number and is mapped anew. Returns the pack
// number, or -1 when the pack could not be read or has a wrong magic.
int MountPackFile(const str& packPath);

// Number of packs mounted so far.
int GetMountedPackCount();

}  // namespace TR50
