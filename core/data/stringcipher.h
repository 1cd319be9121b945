// TStringCipher: the cipher for per-user data the player could otherwise
// edit by hand (preferences, saved games, high scores). Blowfish (16 rounds,
// each 8-byte block on its own, halves read most significant byte first)
// over a key built from a key text, with a count padding of 1 to 8 bytes and
// optional Base64 text (standard alphabet, "=" padding, no line breaks).
//
// This is obfuscation, not security: the key text ships with the game. Never
// rely on it for anything that must not be forged, and never log the key.
//
// Buffer convention of Encrypt and Decrypt: with a null output or too small
// a capacity they store nothing and answer the size the output needs;
// otherwise they store it and answer 0. A cipher object is used by one
// thread at a time (it remembers the size of its last output).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/str.h"

namespace TR50 {

// The Blowfish block cipher: the published algorithm with its standard
// initial tables, keyed by the standard schedule.
class TBlowfish {
public:
    // The key bytes are XORed into the P-array cyclically (so only the
    // first 72 count); an empty key skips the XOR.
    TBlowfish(const uint8_t* key, size_t keyLength);
    void EncryptBlock(uint32_t& left, uint32_t& right) const;
    void DecryptBlock(uint32_t& left, uint32_t& right) const;

private:
    uint32_t F(uint32_t x) const;

    // Each table allocated on its own, as the state is large.
    std::unique_ptr<uint32_t[]> m_p;      // 18 entries
    std::unique_ptr<uint32_t[]> m_s[4];   // 256 entries each
};

// Base64 of bytes: standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(const uint8_t* data, size_t length);
// Decodes Base64 text; a length that is not a multiple of 4 is padded with
// "=" first. Each group of 4 characters gives 3 bytes, one less for a
// trailing "=" and one more for "==". Characters outside the alphabet count
// as 0 bits (the length of the output depends only on the text's length and
// its "=" signs).
std::vector<uint8_t> Base64Decode(const char* text, size_t length);

class TStringCipher {
public:
    // Keys the cipher from the key text. Unless the setting "encryption" is
    // exactly "zgxanvqq68", the text is first normalised to 12 characters
    // (NormaliseKeyText); the key bytes are its Base64 decoding.
    explicit TStringCipher(const str& keyText);
    ~TStringCipher();
    TStringCipher(const TStringCipher&) = delete;
    TStringCipher& operator=(const TStringCipher&) = delete;

    // Pads (n bytes of value n, n = 8 - length % 8), enciphers each block,
    // and as Base64 gives the text followed by one zero byte.
    int Encrypt(const void* data, int length, void* out, int capacity, bool asBase64);
    // Decodes (from Base64), deciphers and drops the pad count that the last
    // byte holds. A count read as negative, or larger than the data, gives
    // an empty output; so does empty data.
    int Decrypt(const void* data, int length, void* out, int capacity, bool fromBase64);
    // The length of the last output stored.
    int GetLastSize() const { return m_lastSize; }

    // The Base64 text of the text's bytes and its terminating zero,
    // enciphered; empty when nothing was produced.
    str EncryptString(const str& text);
    // The deciphered bytes of Base64 text, up to the first zero byte.
    str DecryptString(const str& text);

    // The 12-character form of a key text used unless "encryption" is
    // "zgxanvqq68": a text with a byte of 0x80 or above becomes the fixed
    // filler; any other length than 12 gets the filler appended and is cut
    // to 12; then characters 9 to 11 become the fixed piece.
    static str NormaliseKeyText(const str& keyText);

private:
    // The whole output of one call, before the buffer convention.
    int Deliver(const std::vector<uint8_t>& output, void* out, int capacity);

    std::unique_ptr<TBlowfish> m_cipher;
    int m_lastSize = 0;
};

// The cheat gate's cipher: EncryptString of the text under the key text.
// The start-up sequence hands it to TSettings::SetCheatGateCipher.
str CheatGateCipher(const str& text, const str& keyText);

}  // namespace TR50
