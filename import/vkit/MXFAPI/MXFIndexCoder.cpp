/*
 * Turns index table segments into local sets and sends them through a filler and a monitor to the
 * output handler. Calls must run startIndex(), then handle() for each segment, then endIndex(). A
 * filled item is always open between these calls: each handle() closes the previous one and opens
 * its own, and endIndex() closes the last. Properties are first collected as tag and byte pairs,
 * then coded as one set.
 */
#include "MXFAPI/MXFIndexCoder.h"

#include "KLVAPI/KLVCoder.h"
#include "MXFAPI/MXFKeys.h"
#include "util/assertion.h"

MXFIndexCoder::MXFIndexCoder(KLVHandler& out)
    : m_monitor(std::make_unique<KLVMonitor>(out)), m_filler(std::make_unique<KLVFiller>(*m_monitor))
{
}

MXFIndexCoder::~MXFIndexCoder()
{
    // The filler was built on a reference to the monitor, so it goes first.
    m_filler.reset();
    m_monitor.reset();
}

void MXFIndexCoder::startIndex()
{
    // State 0 is idle and 1 is between startIndex() and endIndex(), so a second start without an
    // end fails here.
    util::assertion_check(m_state == 0, "before start");
    m_state = 1;
    m_filler->setLocator(m_monitor->getLocator());
    // KLVMonitor::startStream() asserts that this flag is true.
    m_filler->startStream(true);
    // The 4-octet length form, the same one that handle() passes to codeLocalSet().
    m_filler->changeBERLengthForm(0x83);
    m_filler->setFill(KLVFiller::ALIGN, 512, 0);
    m_filler->startFilledItem();
}

void MXFIndexCoder::handle(const MXFIndexTableSegment& segment)
{
    util::assertion_check(m_state == 1, "before index table segment");
    m_filler->endFilledItem();
    m_filler->startFilledItem();
    Items items;
    externalize(items, segment, alwaysIncludeDecoderRequiredProperties());
    KLVCoder::codeLocalSet(*m_filler, INDEX_TABLE_SEGMENT, items, 0x83);
}

void MXFIndexCoder::endIndex()
{
    // Replaces the 512 grid with 0 before the last filled item is closed, so the order of these
    // two calls matters.
    m_filler->setFill(KLVFiller::ALIGN, 0, 0);
    m_filler->endFilledItem();
    m_state = 0;
    m_filler->endStream();
}

void MXFIndexCoder::externalize(Items& items, const MXFIndexTableSegment& s, bool always)
{
    items.clear();
    const bool zeroUID = s.InstanceUID == MXFUID(MXFUID::bytes_type{});
    externalizeProperty(0x3C0A, true, items, zeroUID ? MXFUID() : s.InstanceUID);
    externalizeProperty(0x3F0B, true, items, s.IndexEditRate);
    // The casts here and below choose the valueBytes() overload and so the written width: long
    // long gives 8 bytes, unsigned int 4 and unsigned char 1.
    externalizeProperty(0x3F0C, true, items, static_cast<long long>(s.IndexStartPosition));
    externalizeProperty(0x3F0D, true, items, static_cast<long long>(s.IndexDuration));
    externalizeProperty(0x3F05, always || s.EditUnitByteCount != 0, items, static_cast<unsigned int>(s.EditUnitByteCount));
    externalizeProperty(0x3F06, always || s.IndexSID != 0, items, static_cast<unsigned int>(s.IndexSID));
    externalizeProperty(0x3F07, true, items, static_cast<unsigned int>(s.BodySID));
    externalizeProperty(0x3F08, always || s.SliceCount != 0, items, static_cast<unsigned char>(s.SliceCount));
    // This property and the delta entries ignore the always flag and are left out when zero or
    // empty.
    externalizeProperty(0x3F0E, s.PosTableCount != 0, items, static_cast<unsigned char>(s.PosTableCount));
    externalizeProperty(0x3F09, !s.DeltaEntryArray.empty(), items, s.DeltaEntryArray);
    externalizeProperty(0x3F0A, always || !s.IndexEntryArray.empty(), items, s.IndexEntryArray);
}

void MXFIndexCoder::valueBytes(std::vector<unsigned char>& out, const MXFUID& v)
{
    out.insert(out.end(), v.bytes().begin(), v.bytes().end());
}

void MXFIndexCoder::valueBytes(std::vector<unsigned char>& out, const MXFRational& v)
{
    // The cast keeps the bit pattern of a negative value, so -1 is written as FF FF FF FF.
    mxfutil::appendBigEndian(out, static_cast<std::uint32_t>(v.numerator), 4);
    mxfutil::appendBigEndian(out, static_cast<std::uint32_t>(v.denominator), 4);
}

void MXFIndexCoder::valueBytes(std::vector<unsigned char>& out, long long v)
{
    mxfutil::appendBigEndian(out, static_cast<std::uint64_t>(v), 8);
}

void MXFIndexCoder::valueBytes(std::vector<unsigned char>& out, unsigned int v)
{
    mxfutil::appendBigEndian(out, v, 4);
}

void MXFIndexCoder::valueBytes(std::vector<unsigned char>& out, unsigned char v)
{
    out.push_back(v);
}

void MXFIndexCoder::valueBytes(std::vector<unsigned char>& out, const std::vector<MXFDeltaEntry>& v)
{
    mxfutil::externalize(out, v, false);
}

void MXFIndexCoder::valueBytes(std::vector<unsigned char>& out, const std::vector<MXFIndexEntry>& v)
{
    mxfutil::externalize(out, v, false);
}
