// Skipping input on streams that cannot seek.
#pragma once

#include <istream>

namespace InputSeeker {

// ignore(n); a stop at end of file after exactly n characters is not a failure.
inline std::istream& ignore(std::istream& in, int n)
{
    in.ignore(n);
    if (in.eof() && in.gcount() == n)
        in.clear(in.rdstate() & ~std::ios::eofbit);
    return in;
}

} // namespace InputSeeker
