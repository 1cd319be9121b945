// A platform object for tests that serves only a string table of its own
// (the localised string lookups read the platform's table).
#pragma once

#include "core/base/apphost.h"
#include "core/data/stringtable.h"

namespace TR50Test {

class TablePlatform : public TR50::TPlatformHost {
public:
    void GetViewportOffset(int& x, int& y) const override { x = y = 0; }
    float GetViewportScale() const override { return 1.0f; }
    bool IsHosted() const override { return false; }
    TR50::str GetClipboardText() override { return TR50::str(); }
    TR50::TStringTable* GetStringTable() const override { return const_cast<TR50::TStringTable*>(&table); }
    TR50::TStringTable table;
};

}  // namespace TR50Test
