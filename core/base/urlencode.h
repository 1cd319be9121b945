// The engine's URL encoder: form requests encode their values with it, and
// the movie host its variables.
#pragma once

#include "core/base/str.h"

namespace TR50 {

// Replaces each of the 24 reserved characters (space " # $ % & + , / : ; <
// = > ? @ [ \ ] ^ ` { | }) by "%" and its two upper-case hexadecimal digits;
// every other byte, non-ASCII UTF-8 included, is copied unchanged.
str UrlEncode(const str& text);

}  // namespace TR50
