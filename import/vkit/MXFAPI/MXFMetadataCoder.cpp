/*
 * Writes header metadata as KLV: first the primer pack, then local sets whose items carry two-byte
 * primer tags in place of full labels. Calls run startMetadata(), primer(), handle() for each set,
 * then endMetadata(); m_state steps 0, 1, 2 and back to 0 to hold the first three to that order.
 * primer() fills m_primer, which handle() uses to turn labels into tags. Output passes through
 * m_filler and m_monitor to the caller's handler.
 */
#include "MXFAPI/MXFMetadataCoder.h"

#include <set>

#include "MXFAPI/MXFKeys.h"
#include "MXFAPI/mxfutil.h"
#include "MXFMetadata/MXFMetadataKeys.h"
#include "RP210/RP210Keys.h"
#include "util/assertion.h"

// The filler is built on *m_monitor, so m_monitor must stay declared before m_filler in the class.
MXFMetadataCoder::MXFMetadataCoder(KLVHandler& out)
    : m_monitor(std::make_unique<KLVMonitor>(out)), m_filler(std::make_unique<KLVFiller>(*m_monitor))
{
}

MXFMetadataCoder::~MXFMetadataCoder()
{
    m_filler.reset();
    m_monitor.reset();
}

void MXFMetadataCoder::startMetadata()
{
    util::assertion_check(m_state == 0, "before start");
    m_state = 1;
    m_filler->setLocator(m_monitor->getLocator());
    m_filler->startStream(true);
    m_filler->changeBERLengthForm(0x83);
    m_filler->setFill(KLVFiller::ALIGN, 0, 0);
    // This item stays open across the primer pack. The Preface closes it in handle(), or
    // endMetadata() does if no Preface comes.
    m_filler->startFilledItem();
}

void MXFMetadataCoder::primer(const MXFPrimer& entries)
{
    util::assertion_check(m_state == 1, "before primer");
    m_state = 2;
    // Checked before coding, so a contradictory primer fails before its pack is started.
    insert(m_primer, entries);
    codePrimer(*m_filler, entries);
}

void MXFMetadataCoder::insert(PrimerMap& map, const MXFPrimer& entries)
{
    // Catches one tag given to two labels within this primer, while map catches one label given
    // two tags. An exact repeat of a pair passes both checks.
    std::map<unsigned short, KLVKey> tags;
    for (const auto& entry : entries) {
        const auto byTag = tags.emplace(entry.first, entry.second);
        if (!byTag.second)
            util::assertion_check(byTag.first->second == entry.second, "consistent primer tag -> key");
        const auto byKey = map.emplace(entry.second, entry.first);
        if (!byKey.second)
            util::assertion_check(byKey.first->second == entry.first, "consistent primer key -> tag");
    }
}

void MXFMetadataCoder::codePrimer(KLVHandler& handler, const MXFPrimer& entries)
{
    const unsigned long long n = entries.size();
    // Each entry takes 18 bytes, a 2-byte tag and a 16-byte label, after two 4-byte numbers: the
    // entry count and the entry size. Three entries give 18 * 3 + 8 = 62.
    if (handler.startFixedLengthPack(PRIMER, 18 * n + 8)) {
        std::vector<unsigned char> bytes;
        mxfutil::appendBigEndian(bytes, n, 4);
        handler.value(bytes.data(), bytes.size());
        bytes.clear();
        mxfutil::appendBigEndian(bytes, 18, 4);
        handler.value(bytes.data(), bytes.size());
        for (const auto& entry : entries) {
            bytes.clear();
            mxfutil::appendBigEndian(bytes, entry.first, 2);
            handler.value(bytes.data(), bytes.size());
            handler.value(entry.second.data(), KLVKey::SIZE);
        }
    }
    handler.endFixedLengthPack(PRIMER);
}

void MXFMetadataCoder::handle(const MXFPrimedSet& set)
{
    util::assertion_check(m_state == 2, "before primed set");
    if (set.key == PREFACE) {
        const auto version = set.properties.find(PREFACE__VERSION);
        if (version != set.properties.end()) {
            try {
                unsigned short v = 0;
                mxfutil::internalize(version->second, v);
                // The major version sits in the high byte, so bytes 01 03 read as 0x0103 and pass,
                // while 1.2 (0x0102) keeps the unaligned setting. This has to precede
                // endFilledItem(), which closes the primer's item.
                if (v >= 0x0103)
                    m_filler->setFill(KLVFiller::ALIGN, 512, 0);
            } catch (const util::assertion_failure&) {
                // an unreadable version: no alignment
            }
        }
        m_filler->endFilledItem();
        m_filler->setFill(KLVFiller::ALIGN, 0, 0);
        m_filler->startFilledItem();
    }
    codePrimedSet(*m_filler, m_primer, set);
}

void MXFMetadataCoder::codePrimedSet(KLVHandler& handler, const PrimerMap& primer, const MXFPrimedSet& set)
{
    std::set<KLVKey> coded;
    unsigned long long length = 0;
    for (const auto& property : set.properties) {
        if (NON_CODED_PROPERTY.matches(property.first))
            continue;
        coded.insert(property.first);
        // The 4 covers a 2-byte tag and a 2-byte length. Values of 4 and 16 bytes give 8 + 20 =
        // 28.
        length += 4 + property.second.size();
    }
    if (handler.startLocalSet(set.key, length, KLVHandler::TAG_2_OCTETS, KLVHandler::LENGTH_2_OCTETS)) {
        std::vector<KLVKey> order;
        const auto hint = set.properties.find(MXF_PRIMED_SET_PROPERTIES_ORDER_HINT);
        if (hint != set.properties.end()) {
            mxfutil::internalize(hint->second, order);
            const std::set<KLVKey> unique(order.begin(), order.end());
            util::assertion_check(unique.size() == order.size(), "no repeated properties in order hint");
        }
        // Hinted labels leave coded so that they are not written twice. With coded {A, B, C} and
        // hint C, A, the final order is C, A, B.
        for (const KLVKey& label : order)
            coded.erase(label);
        order.insert(order.end(), coded.begin(), coded.end());
        for (const KLVKey& label : order) {
            const auto property = set.properties.find(label);
            // The hint may name labels this set does not have.
            if (property == set.properties.end())
                continue;
            const auto tag = primer.find(label);
            util::assertion_check(tag != primer.end(), "valid property key");
            const std::vector<unsigned char>& value = property->second;
            // An empty value still gets its tag and zero length, matching the 4 bytes counted
            // above.
            if (handler.startLocalItem(tag->second, value.size()) && !value.empty())
                handler.value(value.data(), value.size());
            handler.endLocalItem(tag->second);
        }
    }
    handler.endLocalSet(set.key);
}

void MXFMetadataCoder::endMetadata()
{
    m_filler->setFill(KLVFiller::ALIGN, 0, 0);
    m_filler->endFilledItem();
    m_state = 0;
    m_filler->endStream();
}
