// Joins the 32-bit word pairs the portal bridge posts back into the event
// texts, as a host does: 8 bytes per pair (first word bytes 0-3, second
// word 4-7, little-endian), each text ending at its NUL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TR50Test {

class PortalTextJoiner {
public:
    // Takes one posted pair; true when it ended a text (the text is then
    // the last of Texts()).
    bool Add(uint32_t first, uint32_t second) {
        uint32_t both[2] = {first, second};
        for (int i = 0; i < 8; ++i) {
            char c = char(both[i / 4] >> (8 * (i % 4)) & 0xFF);
            if (c == 0) {
                m_texts.push_back(m_current);
                m_current.clear();
                return true;
            }
            m_current += c;
        }
        return false;
    }
    const std::vector<std::string>& Texts() const { return m_texts; }
    // The part of a text still waiting for its NUL.
    const std::string& Pending() const { return m_current; }

private:
    std::vector<std::string> m_texts;
    std::string m_current;
};

}  // namespace TR50Test
