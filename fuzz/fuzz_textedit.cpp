// Fuzz target: a text edit fed what a player and the clipboard can give it.
// The input is a list of operations: byte 0 picks the length limit and the
// flags, then each operation byte is followed by its data: 0 a character
// (the next 1 to 4 bytes as UTF-8), 1 a key code, 2 a paste of the next n
// bytes (n from the following byte), 3 a set text of the next n bytes. After
// every step no edit but a set text grows the text past the limit, the caret
// stays inside it and the shown text lays out. Bounds: inputs of at most
// 4 KB.
#include <cstddef>
#include <cstdint>

#include "core/base/str.h"
#include "core/window/markuptext.h"
#include "core/window/textedit.h"

using namespace TR50;

namespace {
str g_clipboard;
str Clipboard() { return g_clipboard; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    SetClipboardFunc(&Clipboard);
    TTextEdit edit;
    edit.SetSize(200, 30);
    edit.CreateText(200, 30, str(), str("__DEFAULT"), 16, TColor(0, 0, 0, 1), 0);
    edit.SetLengthLimit(data[0] & 15);
    edit.SetPassword((data[0] & 16) != 0);
    edit.SetIgnore(str((data[0] & 32) ? "<\\" : ""));
    size_t i = 1;
    while (i < size) {
        const int before = edit.GetText().Length();
        bool setText = false;
        const uint8_t op = data[i++] & 3;
        const size_t left = size - i;
        if (op == 0) {
            const size_t n = left < 4 ? left : 1 + (data[i] >> 6);
            const size_t take = n > left ? left : n;
            edit.OnChar(str(reinterpret_cast<const char*>(data + i), int(take)));
            i += take;
        } else if (op == 1 && left > 0) {
            const int keys[] = {-126, -125, -124, -1, 'V', 'A', 8, 13};
            edit.OnKeyDown(keys[data[i] & 7], (data[i] >> 3) & 15);
            ++i;
        } else if (left > 0) {
            size_t n = data[i++];
            if (n > size - i) n = size - i;
            const str bytes(reinterpret_cast<const char*>(data + i), int(n));
            i += n;
            if (op == 2) {
                g_clipboard = bytes;
                edit.OnKeyDown(-124, 0);
            } else {
                edit.SetText(bytes);
                setText = true;
            }
        }
        const int length = edit.GetText().Length();
        // Only a set text may leave more than the limit; nothing else grows it.
        if (!setText && length > edit.GetLengthLimit() && length > before) __builtin_trap();
        if (edit.GetCaret() < 0 || edit.GetCaret() > length) __builtin_trap();
        edit.UpdateCaret();
    }
    SetClipboardFunc(nullptr);
    return 0;
}
