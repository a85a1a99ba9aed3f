// The registry version byte that a writer puts into the fill item keys it writes on a stream,
// kept in the stream's own word table. A stream never given a mode reads 0 (key unchanged).
#pragma once

#include <ios>

void setKLVFillItemKeyMode(std::ios_base& stream, unsigned char mode);
unsigned char getKLVFillItemKeyMode(std::ios_base& stream);
