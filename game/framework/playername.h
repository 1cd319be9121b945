// Player names as they are checked, compared and kept: the text typed or
// pasted on the name prompt, cleaned of what draws nothing, so that two
// names that look the same are the same name.
#pragma once

#include "core/base/str.h"

namespace TR50 {

// The name without the characters that leave no mark: control characters
// (C0, C1, DEL), format characters (the soft hyphen, zero-width space,
// joiner and non-joiner, direction marks and embeddings, word joiner and
// invisible operators, the byte order mark, interlinear annotation, tag
// characters and the rest of that class), variation selectors, the
// combining grapheme joiner and the blank fillers (Hangul fillers, the
// blank Braille pattern, the Egyptian hieroglyph format controls); bytes
// that are not UTF-8 go too. Whitespace of any kind (the ASCII spaces and
// controls, no-break and the other Unicode spaces, line and paragraph
// separators) is dropped at both ends, and each run of it inside becomes
// one plain space: "Ann  Lee" is "Ann Lee". Case is kept. Bounds: one pass over the bytes, the result never longer than the
// text; any bytes at all are safe.
str CleanPlayerName(const str& typed);

}  // namespace TR50
