/*
 * Converts a UTF-8 string to its composed or decomposed Unicode form. The text goes to UTF-16,
 * through ICU's normalizer and back to UTF-8, and the caller's buffer is written only once the
 * final length is known to fit.
 */
#include "kern_utf8.h"

#include <cstring>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <vector>

int utf8_normalizestr(const uint8_t* instr, size_t inlen, uint8_t* outstr, size_t* outlen,
                      size_t buflen, int flags)
{
    if (!instr || !outstr || !outlen)
        return EINVAL;
    *outlen = 0;
    size_t n = strnlen(reinterpret_cast<const char*>(instr), inlen);
    // ICU takes lengths as int32_t, and the normalised buffer below is about four times the text,
    // hence the quarter.
    if (n > INT32_MAX / 4)
        return ENAMETOOLONG;
    const char* in = reinterpret_cast<const char*>(instr);

    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    // The first call has no buffer and only measures, so an overflow status is expected here;
    // malformed UTF-8 still fails.
    u_strFromUTF8(nullptr, 0, &units, in, static_cast<int32_t>(n), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return EINVAL;
    std::vector<UChar> text(static_cast<size_t>(units) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(text.data(), units + 1, nullptr, in, static_cast<int32_t>(n), &status);
    if (U_FAILURE(status))
        return EINVAL;

    status = U_ZERO_ERROR;
    const UNormalizer2* norm = (flags & UTF_PRECOMPOSED) ? unorm2_getNFCInstance(&status)
                                                         : unorm2_getNFDInstance(&status);
    if (U_FAILURE(status))
        return EINVAL;
    // Decomposition can turn one UTF-16 unit into four, as with U+1F82.
    std::vector<UChar> normal(static_cast<size_t>(units) * 4 + 4);
    int32_t normalLen = unorm2_normalize(norm, text.data(), units, normal.data(),
                                         static_cast<int32_t>(normal.size()), &status);
    if (U_FAILURE(status))
        return EINVAL;

    int32_t bytes = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &bytes, normal.data(), normalLen, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return EINVAL;
    if (static_cast<size_t>(bytes) > buflen)
        return ENAMETOOLONG;
    std::vector<char> out(static_cast<size_t>(bytes) + 1);
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), bytes + 1, nullptr, normal.data(), normalLen, &status);
    if (U_FAILURE(status))
        return EINVAL;
    std::memcpy(outstr, out.data(), static_cast<size_t>(bytes));
    // A result that fills the buffer exactly succeeds without a NUL, so callers must go by outlen.
    if (static_cast<size_t>(bytes) < buflen)
        outstr[bytes] = '\0';
    *outlen = static_cast<size_t>(bytes);
    return 0;
}
