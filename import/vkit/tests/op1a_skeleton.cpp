/*
 * Builds a tiny but complete MXF file in memory and returns its bytes together with the numbers a
 * reader should report back. Each 512-byte-grid piece is coded through its own padding chain into
 * its own buffer, so the pieces stay aligned when they are joined. Metadata and index are coded
 * first, because the partition packs must state their sizes and the footer's offset. Metadata
 * objects hold ready-coded property bytes; a factory turns them into sets for the model coder, and
 * a tap below that coder counts the primer entries.
 */
#include "op1a_skeleton.h"

#include <sstream>
#include <typeinfo>

#include "KLVAPI/GenericKLVWriter.h"
#include "KLVAPI/KLVFiller.h"
#include "KLVAPI/KLVFillItemKeyMode.h"
#include "KLVAPI/KLVMonitor.h"
#include "MXFAES3/MXFAES3Keys.h"
#include "MXFAPI/MXFIndexCoder.h"
#include "MXFAPI/MXFKeys.h"
#include "MXFAPI/MXFMetadataCoder.h"
#include "MXFAPI/MXFStructureCoder.h"
#include "MXFAPI/mxfutil.h"
#include "MXFMPEG/MXFMPEGKeys.h"
#include "MXFMetadata/MXFMetadataModelCoder.h"
#include "MXFVBIANC/MXFVBIANCKeys.h"
#include "MXFVonqRaw/StoredPrimers.h"
#include "RP210/RP210Keys.h"

namespace {

// The three sets of the skeleton: each object carries its coded properties; strong references
// are owned children.
struct SetObject : MetadataRoot {
    std::map<KLVKey, std::vector<unsigned char>> properties;
    std::vector<std::shared_ptr<MetadataRoot>> children;

    // Links a child by its instance UID: a single reference is the bare 16 bytes, a batch has a
    // header in front. With batch false, call it once per property, since a second call would
    // append another UID to the same value.
    void own(const KLVKey& property, const std::shared_ptr<MetadataRoot>& child, bool batch)
    {
        takeOwnership(child);
        children.push_back(child);
        std::vector<unsigned char>& v = properties[property];
        if (batch) {
            std::vector<KLVKey> none;
            if (v.empty())
                mxfutil::externalize(v, none, true);
            // The batch starts with a big-endian four-byte count, so byte 3 is its low byte.
            // Nothing carries into byte 2, so a batch must stay below 256 children. One child
            // gives count 1 and 8 + 16 = 24 bytes.
            v[3] = static_cast<unsigned char>(v[3] + 1);
        }
        v.insert(v.end(), child->getInstanceUID().bytes().begin(), child->getInstanceUID().bytes().end());
    }
};
struct Preface : SetObject {};
struct Identification : SetObject {};
struct ContentStorage : SetObject {};

// Codes the three classes; their static tags come from the stored SSTP primer.
class SkeletonFactory : public MXFMetadataFactory {
public:
    SkeletonFactory()
    {
        // The stored table is turned round: the second half of each entry becomes the lookup key,
        // the first half the value.
        for (const auto& entry : VFAMCORE::MPEG4_SSTP::storedPrimer)
            m_primer[entry.second] = entry.first;
    }
    void setErrorHandler(std::shared_ptr<ErrorHandler>) override {}
    bool canParse(const KLVKey&) override { return false; }
    ParseResult parse(const MXFPrimedSet&) override { return {}; }
    const std::type_info& getType(const KLVKey&) override { return typeid(Preface); }
    // Compares exact types; the downcast in code() relies on this check having passed.
    bool canCode(const std::type_info& type) override
    {
        return type == typeid(Preface) || type == typeid(Identification) || type == typeid(ContentStorage);
    }
    CodeResult code(std::shared_ptr<const MetadataRoot> object) override
    {
        const auto& set = static_cast<const SetObject&>(*object);
        MXFPrimedSet primed{getSetKey(typeid(set)), set.properties};
        // The UID goes into the copy held by the primed set, since the object is const and its own
        // property map carries no UID.
        primed.properties[INTERCHANGE_OBJECT__INSTANCE_UID] =
            std::vector<unsigned char>(object->getInstanceUID().bytes().begin(), object->getInstanceUID().bytes().end());
        // The children are returned with the set, which lets the model coder reach Identification
        // and ContentStorage although it is handed only the Preface.
        return {primed, {set.children.begin(), set.children.end()}};
    }
    const SetPrimer& getSetPrimer(const std::type_info&) override { return m_primer; }
    const KLVKey& getSetKey(const std::type_info& type) override
    {
        if (type == typeid(Preface))
            return PREFACE;
        if (type == typeid(Identification))
            return IDENTIFICATION;
        return CONTENT_STORAGE;
    }

private:
    SetPrimer m_primer;
};

class Factory : public MXFMetadataModelFactory {
public:
    const std::vector<std::shared_ptr<MXFMetadataFactory>>& getFactories() override { return m_factories; }

private:
    std::vector<std::shared_ptr<MXFMetadataFactory>> m_factories{std::make_shared<SkeletonFactory>()};
};

// Records the primer it forwards, so the skeleton knows its length.
class PrimerTap : public MXFMetadataHandler {
public:
    explicit PrimerTap(MXFMetadataHandler& next) : m_next(next) {}
    void startMetadata() override { m_next.startMetadata(); }
    void endMetadata() override { m_next.endMetadata(); }
    void primer(const MXFPrimer& entries) override
    {
        // Stays 0 until a primer has passed through; a later primer would overwrite the count.
        entryCount = entries.size();
        m_next.primer(entries);
    }
    bool canHandle(const KLVKey& key) override { return m_next.canHandle(key); }
    void handle(const MXFPrimedSet& set) override { m_next.handle(set); }
    std::size_t entryCount = 0;

private:
    MXFMetadataHandler& m_next;
};

// Big-endian without a terminator, one unit per char, so the text must be ASCII: "1.0" becomes 00
// 31 00 2E 00 30.
std::vector<unsigned char> utf16(const std::string& text)
{
    std::vector<unsigned char> out;
    for (char c : text) {
        out.push_back(0);
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}

std::vector<unsigned char> timestamp()
{
    return {0x07, 0xEA, 12, 17, 3, 30, 0, 0}; // 2026-12-17 03:30:00
}

// An empty list still yields a batch header, so a property can be present with a count of zero.
std::vector<unsigned char> keyBatch(const std::vector<KLVKey>& keys)
{
    std::vector<unsigned char> v;
    mxfutil::externalize(v, keys, true);
    return v;
}

// Builds a chain writer <- monitor <- padder on a stream with fill key mode 2.
struct Chain {
    // Declaration order matters: each stage is built on the one above it, so the stream must be
    // constructed first and destroyed last.
    std::ostringstream out;
    GenericKLVWriter writer{out};
    KLVMonitor monitor{writer};
    KLVStreamPadder padder{monitor};

    Chain(KLVFiller::FillType type, unsigned long long padded)
    {
        setKLVFillItemKeyMode(out, 2);
        // The padder measures from the monitor's position, which starts afresh with each chain.
        padder.setLocator(monitor.getLocator());
        // Form 0x83 is one octet announcing three length octets, so a key with its length takes 16
        // + 4 = 20 bytes.
        padder.changeBERLengthForm(0x83);
        padder.setFill(type, 512, padded);
    }
    std::vector<unsigned char> bytes() const
    {
        const std::string s = out.str();
        return std::vector<unsigned char>(s.begin(), s.end());
    }
};

std::vector<unsigned char> headerMetadata(std::size_t& primerEntries)
{
    auto preface = std::make_shared<Preface>();
    auto identification = std::make_shared<Identification>();
    auto storage = std::make_shared<ContentStorage>();
    preface->properties[PREFACE__LAST_MODIFIED_DATE] = timestamp();
    preface->properties[PREFACE__VERSION] = {0x01, 0x03};
    preface->properties[PREFACE__OPERATIONAL_PATTERN] = std::vector<unsigned char>(
        OP1A_INTERNAL_STREAMABLE_MULTITRACK.bytes().begin(), OP1A_INTERNAL_STREAMABLE_MULTITRACK.bytes().end());
    preface->properties[PREFACE__ESSENCE_CONTAINERS] = keyBatch({MULTIPLE_ESSENCE});
    preface->properties[PREFACE__DM_SCHEMES] = keyBatch({});
    // Only the UID and the pointer are recorded here, so the children can still receive their
    // properties below.
    preface->own(PREFACE__IDENTIFICATIONS, identification, true);
    preface->own(PREFACE__CONTENT, storage, false);

    identification->properties[IDENTIFICATION__COMPANY_NAME] = utf16("Vonq");
    identification->properties[IDENTIFICATION__PRODUCT_NAME] = utf16("vkit skeleton");
    identification->properties[IDENTIFICATION__VERSION_STRING] = utf16("1.0");
    identification->properties[IDENTIFICATION__PRODUCT_UID] =
        std::vector<unsigned char>(PLOVENIX_MEMORY_PORTABLE_DRIVE.bytes().begin(), PLOVENIX_MEMORY_PORTABLE_DRIVE.bytes().end());
    identification->properties[IDENTIFICATION__DATE] = timestamp();
    identification->properties[IDENTIFICATION__THIS_GENERATION_UID] = std::vector<unsigned char>(16, 0x11);

    storage->properties[CONTENT_STORAGE__PACKAGES] = keyBatch({});

    Chain chain(KLVFiller::ALIGN, 0);
    MXFMetadataCoder metadataCoder(chain.padder);
    PrimerTap tap(metadataCoder);
    Factory factory;
    MXFMetadataModelCoder modelCoder(tap, factory);
    // The coder starts and ends the stream below it; the padder's fill ends the stream.
    modelCoder.startMetadata();
    modelCoder.model({preface});
    modelCoder.endMetadata();
    // Valid only once the model has been coded, because the tap learns the count as the primer
    // passes.
    primerEntries = tap.entryCount;
    return chain.bytes();
}

std::vector<unsigned char> indexTable(const MXFIndexTableSegment& segment)
{
    Chain chain(KLVFiller::ALIGN, 0);
    MXFIndexCoder coder(chain.padder);
    coder.startIndex();
    coder.handle(segment);
    coder.endIndex();
    return chain.bytes();
}

std::vector<unsigned char> partitionPack(const KLVKey& key, const MXFPartitionValue& value)
{
    Chain chain(KLVFiller::PAD, 512);
    // Here the stream is opened and closed by hand, as no coder object does it; closing it brings
    // the pack up to 512 bytes.
    chain.padder.startStream(true);
    MXFStructureCoder::codePartitionPack(chain.padder, key, value);
    chain.padder.endStream();
    return chain.bytes();
}

} // namespace

Op1aSkeleton writeOp1aSkeleton()
{
    Op1aSkeleton s;
    s.indexEditRate = MXFRational(25, 1);
    s.indexSID = 1;
    s.bodySID = 2;

    std::size_t entries = 0;
    const std::vector<unsigned char> metadata = headerMetadata(entries);
    s.primerEntries = entries;
    // An 8-byte batch header, then a 2-byte tag and a 16-byte key per entry; ten entries would
    // give 188.
    s.primerLength = 8 + 18 * entries;

    MXFIndexTableSegment segment;
    segment.IndexEditRate = s.indexEditRate;
    segment.EditUnitByteCount = 4096;
    segment.IndexSID = s.indexSID;
    segment.BodySID = s.bodySID;
    segment.DeltaEntryArray = {{0, 0, 0}, {0, 0, 512}};
    const std::vector<unsigned char> index = indexTable(segment);

    s.headerByteCount = metadata.size();
    s.indexByteCount = index.size();
    // The leading 512 is the header partition pack, which is coded only later and must come out at
    // exactly that size. With 2048 bytes of metadata and 512 of index the footer would start at
    // 3072.
    s.footerOffset = 512 + metadata.size() + index.size();

    MXFPartitionValue header;
    header.MinorVersion = 3;
    header.KAGSize = 512;
    header.FooterPartition = s.footerOffset;
    header.HeaderByteCount = s.headerByteCount;
    header.IndexByteCount = s.indexByteCount;
    header.IndexSID = s.indexSID;
    header.BodySID = s.bodySID;
    header.OperationalPattern = OP1A_INTERNAL_STREAMABLE_MULTITRACK;
    header.EssenceContainers = {MULTIPLE_ESSENCE};

    // The copy keeps version, grid, pattern and FooterPartition equal in both packs; the sizes and
    // SIDs are cleared because no metadata or index follows the footer pack.
    MXFPartitionValue footer = header;
    footer.ThisPartition = s.footerOffset;
    footer.HeaderByteCount = 0;
    footer.IndexByteCount = 0;
    footer.IndexSID = 0;
    footer.BodySID = 0;

    const auto headerPack = partitionPack(CLOSED_COMPLETE_HEADER_PARTITION, header);
    const auto footerPack = partitionPack(COMPLETE_FOOTER_PARTITION, footer);
    // The order must match the sum behind footerOffset.
    for (const auto* piece : {&headerPack, &metadata, &index, &footerPack})
        s.bytes.insert(s.bytes.end(), piece->begin(), piece->end());

    std::ostringstream ripOut;
    GenericKLVWriter writer(ripOut);
    writer.startStream(true);
    // Written without a padder, so the file ends right after the pack. Each pair is a BodySID and
    // a partition offset; the footer has no body, hence 0.
    MXFStructureCoder::codeRandomIndexPack(writer, {{s.bodySID, 0}, {0, s.footerOffset}});
    writer.endStream();
    const std::string rip = ripOut.str();
    s.bytes.insert(s.bytes.end(), rip.begin(), rip.end());
    return s;
}
