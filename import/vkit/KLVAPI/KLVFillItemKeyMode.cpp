/*
 * Keeps a one-byte mode on each stream, in the iword slot that the setter and the getter both find
 * through one shared index.
 */
#include "KLVAPI/KLVFillItemKeyMode.h"

namespace {

int fillItemKeyModeIndex()
{
    // Each xalloc call returns a new index, so calling it again would lose sight of stored modes.
    static const int index = std::ios_base::xalloc(); // initialised once, thread-safe
    return index;
}

} // namespace

void setKLVFillItemKeyMode(std::ios_base& stream, unsigned char mode)
{
    stream.iword(fillItemKeyModeIndex()) = mode;
}

unsigned char getKLVFillItemKeyMode(std::ios_base& stream)
{
    return static_cast<unsigned char>(stream.iword(fillItemKeyModeIndex()) & 0xFF);
}
