/*
 * Measures how far the stream has moved since a marked start and writes one fill item to reach an
 * alignment or an exact length. Set the locator and the fill before the stretch begins, then pair
 * startFilledItem with endFilledItem. The fill item's own key and length field count towards the
 * result, so the size depends on the BER form last passed through.
 */
#include "KLVAPI/KLVFiller.h"

#include <algorithm>

#include "KLVAPI/KLVCoder.h"
#include "MXFAPI/MXFKeys.h"
#include "util/assertion.h"

namespace {

constexpr unsigned long long FILL_PIECE = 4096;
const unsigned char zeroes[FILL_PIECE] = {};

} // namespace

void KLVFiller::endStream()
{
    m_locator = nullptr;
    DullKLVFilter::endStream();
}

void KLVFiller::changeBERLengthForm(unsigned char form)
{
    DullKLVFilter::changeBERLengthForm(form);
    m_berLengthForm = form;
}

const Locator* KLVFiller::getLocator() const
{
    util::assertion_check(m_locator != nullptr, "locator is present");
    return m_locator;
}

void KLVFiller::setFill(FillType type, unsigned long long alignment, unsigned long long paddedLength)
{
    // Zero alignment skips the check, which would otherwise divide by zero.
    if (type == PAD && alignment != 0)
        util::assertion_check(paddedLength % alignment == 0, "padded length is multiple of alignment");
    m_fillType = type;
    m_alignment = alignment;
    m_paddedLength = paddedLength;
}

void KLVFiller::startFilledItem()
{
    util::assertion_check(!m_inFilledItem, "not in filled item");
    m_startPosition = getLocator()->streampos();
    m_inFilledItem = true;
}

void KLVFiller::start()
{
    m_startPosition = getLocator()->streampos();
}

void KLVFiller::endFilledItem()
{
    util::assertion_check(m_inFilledItem, "in filled item");
    if (m_fillType == PAD)
        pad();
    else
        align();
    m_inFilledItem = false;
}

unsigned long long KLVFiller::distance() const
{
    return static_cast<unsigned long long>(getLocator()->streampos() - m_startPosition);
}

// Rounds up to the next multiple that leaves room for the 16-byte key and the length field. With
// alignment 512, distance 1000 and form 0x83, r is 488 and m is 508, so the fill value is 4 bytes
// and the end is 1024. When r is 500, the header crosses the boundary, m is 8 and the value takes
// 504 bytes.
void KLVFiller::align()
{
    const unsigned long long a = m_alignment;
    if (a == 0)
        return;
    const unsigned long long r = distance() % a;
    if (r == 0)
        return;
    const unsigned long long l = KLVCoder::getBERLengthOctets(m_berLengthForm);
    const unsigned long long m = (r + 16 + l) % a;
    writeFill(*getKLVHandler(), m != 0 ? a - m : 0, m_berLengthForm);
}

// The gap must be zero or hold at least a fill key and its length field. For a padded length of
// 1100 and form 0x83, distance 1000 leaves 80 value bytes, while distance 1090 fails the
// assertion.
void KLVFiller::pad()
{
    const unsigned long long d = distance();
    if (d == m_paddedLength)
        return;
    const unsigned long long l = KLVCoder::getBERLengthOctets(m_berLengthForm);
    const unsigned long long a = d + 16 + l;
    util::assertion_check(a <= m_paddedLength, "achievable padded length");
    writeFill(*getKLVHandler(), m_paddedLength - a, m_berLengthForm);
}

void KLVFiller::writeFill(KLVHandler& handler, unsigned long long length, unsigned char form)
{
    // Set first, so that the length field has the size the callers counted.
    handler.changeBERLengthForm(form);
    if (handler.startIndividualItem(FILL_ITEM, length)) {
        for (unsigned long long left = length; left > 0;) {
            const unsigned long long piece = std::min(left, FILL_PIECE);
            handler.value(zeroes, piece);
            left -= piece;
        }
    }
    handler.endIndividualItem(FILL_ITEM);
}

void KLVFiller::codeFill(KLVHandler& handler, unsigned long long length, unsigned char form)
{
    writeFill(handler, length, form);
}

void KLVStreamPadder::startStream(bool unbufferedAndAccurate)
{
    // The next handler starts before the position is taken. The locator must already be set at
    // this point.
    getKLVHandler()->startStream(unbufferedAndAccurate);
    startFilledItem();
}

void KLVStreamPadder::endStream()
{
    // The fill must come first: KLVFiller::endStream drops the locator that measuring needs and
    // ends the stream for the next handler.
    endFilledItem();
    KLVFiller::endStream();
}
