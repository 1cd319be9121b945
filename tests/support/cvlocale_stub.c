/* A stand-in for the optional collation library: "cvCollate" orders texts
   by their reversed bytes, an order no plain byte comparison gives, so a
   test can tell that the library's answer was used. */
#include <string.h>

int cvCollate(const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    while (la > 0 && lb > 0) {
        unsigned char ca = (unsigned char)a[--la], cb = (unsigned char)b[--lb];
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
}
