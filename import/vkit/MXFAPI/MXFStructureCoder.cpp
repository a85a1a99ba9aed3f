/*
 * Writes partition packs and the random index pack, taking each pack's offset from the current
 * stream position. startPartition() corrects the caller's value, records it in m_randomIndex, sets
 * up the filler and both padders, and writes the pack. The record links the calls: its last entry
 * supplies the next PreviousPartition, and randomIndex() finally writes all of it.
 */
#include "MXFAPI/MXFStructureCoder.h"

#include "KLVAPI/KLVCoder.h"
#include "MXFAPI/MXFKeys.h"
#include "MXFAPI/mxfutil.h"
#include "util/assertion.h"

void MXFStructureCoder::codePartitionPack(KLVHandler& handler, const KLVKey& partitionKey,
                                          const MXFPartitionValue& value)
{
    handler.changeBERLengthForm(0x83);
    std::vector<unsigned char> bytes;
    mxfutil::externalize(bytes, value, true);
    KLVCoder::codeFixedLengthPack(handler, partitionKey, bytes, 0x83);
}

void MXFStructureCoder::codeRandomIndexPack(KLVHandler& handler, const MXFRandomIndex& rip)
{
    handler.changeBERLengthForm(0x83);
    std::vector<unsigned char> bytes;
    // The pack ends with its own overall length, which includes the BER length octets, so the form
    // is needed here as well as in the coding call below.
    mxfutil::externalize(bytes, rip, 0x83, true);
    KLVCoder::codeFixedLengthPack(handler, RANDOM_INDEX, bytes, 0x83);
}

MXFPartitionValue MXFStructureCoder::getAdjustedPartitionValue(const MXFRandomIndex& rip, const Locator& locator,
                                                               const KLVKey& key, const MXFPartitionValue& value)
{
    // A KAGSize of 0 means no grid and skips the check. With 512, a count of 1024 passes and 1000
    // fails.
    util::assertion_check(value.KAGSize == 0 || value.HeaderByteCount % value.KAGSize == 0,
                          "header byte count is a multiple of KAG size");
    util::assertion_check(value.KAGSize == 0 || value.IndexByteCount % value.KAGSize == 0,
                          "index byte count is a multiple of KAG size");
    MXFPartitionValue adjusted = value;
    // rip must not yet hold this partition, or it would point back at itself. The first partition
    // gets 0.
    adjusted.PreviousPartition = rip.empty() ? 0 : rip.back().ByteOffset;
    const std::uint64_t p = static_cast<std::uint64_t>(static_cast<std::streamoff>(locator.streampos()));
    adjusted.ThisPartition = p;

    // Byte 7 may have any nonzero value, byte 13 must be 2 to 4 and byte 14 must be 1 to 4. The
    // remaining bytes must equal those of the closed complete header key.
    bool validKey = key[7] != 0 && key[13] >= 2 && key[13] <= 4 && key[14] >= 1 && key[14] <= 4 &&
                    key[15] == CLOSED_COMPLETE_HEADER_PARTITION[15];
    for (int i = 0; i <= 12; ++i)
        if (i != 7 && key[i] != CLOSED_COMPLETE_HEADER_PARTITION[i])
            validKey = false;
    util::assertion_check(validKey, "valid partition key");

    // A 4 in byte 13 marks the footer, whose footer offset is its own position. Other partitions
    // may leave it 0 or name a later offset: for a pack at 4096, 8192 passes and 4096 fails.
    if (key[13] == 4) {
        util::assertion_check(value.FooterPartition == 0 || value.FooterPartition == p,
                              "valid footer partition offset");
        adjusted.FooterPartition = p;
    } else {
        util::assertion_check(value.FooterPartition == 0 || value.FooterPartition > p,
                              "valid footer partition offset");
    }
    return adjusted;
}

// The monitor and both padders are used by reference and must outlive this object.
MXFStructureCoder::MXFStructureCoder(KLVMonitor& monitor, KLVStreamPadder& headerPadder,
                                     KLVStreamPadder& indexPadder)
    : m_filler(monitor), m_locator(&monitor.getLocator()), m_headerPadder(headerPadder), m_indexPadder(indexPadder)
{
}

void MXFStructureCoder::addRandomIndexEntry(const MXFPartitionValue& value)
{
    m_randomIndex.push_back({value.BodySID, value.ThisPartition});
}

void MXFStructureCoder::runIn(unsigned long long) {}

void MXFStructureCoder::startStream()
{
    m_filler.setLocator(*m_locator);
    m_filler.startStream(true);
}

void MXFStructureCoder::endStream()
{
    m_filler.endStream();
}

void MXFStructureCoder::startPartition(const KLVKey& key, const MXFPartitionValue& value, unsigned long long length)
{
    const MXFPartitionValue adjusted = getAdjustedPartitionValue(m_randomIndex, *m_locator, key, value);
    // Must follow the adjustment, which reads the previous entry from the index, and must take the
    // adjusted value, since the entry stores ThisPartition.
    addRandomIndexEntry(adjusted);
    // A nonzero length pads to that size; zero aligns to the KAG grid instead.
    if (length != 0)
        m_filler.setFill(KLVFiller::PAD, 0, length);
    else
        m_filler.setFill(KLVFiller::ALIGN, adjusted.KAGSize, 0);
    m_headerPadder.setLocator(*m_filler.getLocator());
    m_headerPadder.setFill(KLVFiller::PAD, adjusted.KAGSize, adjusted.HeaderByteCount);
    m_indexPadder.setLocator(*m_filler.getLocator());
    m_indexPadder.setFill(KLVFiller::PAD, adjusted.KAGSize, adjusted.IndexByteCount);
    m_filler.startFilledItem();
    codePartitionPack(m_filler, key, adjusted);
    m_filler.endFilledItem();
}

void MXFStructureCoder::endPartition(const KLVKey&) {}

// The argument is ignored: the pack is built from the entries startPartition() recorded.
void MXFStructureCoder::randomIndex(const MXFRandomIndex&)
{
    codeRandomIndexPack(m_filler, m_randomIndex);
}
