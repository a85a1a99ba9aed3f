// Unicode normalisation of UTF-8 names, as the kernel offers it to file systems (over ICU).
// Standard NFC and NFD, not the platform's own decomposition variant.
#pragma once

#include "kern_types.h"

#define UTF_DECOMPOSED 0x04   // NFD (also when neither flag is given)
#define UTF_PRECOMPOSED 0x08  // NFC

// Normalises `inlen` bytes of `instr` (stopping early at a NUL) into `outstr` of `buflen` bytes;
// `outlen` gets the length written (a NUL follows when there is room). 0, EINVAL for text that is
// not UTF-8, ENAMETOOLONG when the result does not fit.
int utf8_normalizestr(const uint8_t* instr, size_t inlen, uint8_t* outstr, size_t* outlen,
                      size_t buflen, int flags);
