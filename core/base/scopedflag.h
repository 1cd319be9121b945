// TScopedFlag: a mark raised for the length of a block ("running",
// "loading", "inside the main loop": the marks that refuse re-entry) and
// lowered when the block ends, however it ends. A mark set and cleared by
// hand stays raised after an exception and refuses every later call.
#pragma once

namespace TR50 {

class TScopedFlag {
public:
    explicit TScopedFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~TScopedFlag() { m_flag = false; }
    TScopedFlag(const TScopedFlag&) = delete;
    TScopedFlag& operator=(const TScopedFlag&) = delete;

private:
    bool& m_flag;
};

}  // namespace TR50
