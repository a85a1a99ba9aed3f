/*
 * Feeds metadata models and XML text to one KLV output chain, with a primer pack fitted to the
 * clip. DODIMetadataCoder passes start, model and end calls to the library's model coder, which is
 * built on a handler and a factory made here. That handler replaces the computed primer with
 * reducedStoredPrimer, which starts from the format's stored table and leaves out tags according
 * to the clip's scanning, sampling and audio fields. XML text bypasses the model coder and goes
 * straight to the KLV handler.
 */
#include "DODIMetadataCoder.h"

#include <set>
#include <string>

#include "KLVAPI/KLVCoder.h"
#include "MXFAPI/MXFKeys.h"
#include "MXFVonqRaw/StoredPrimers.h"
#include "SDKException.h"
#include "VKITMetadataModel.h"

namespace VFAMCORE {

namespace {

// Local tags that reducedStoredPrimer leaves out as a group; a tag listed here but absent from the
// stored table has no effect.
const unsigned short kSoundTags[] = {0x3D01, 0x3D02, 0x3D03, 0x3D04, 0x3D07, 0x3D09, 0x3D0A, 0x3D10, 0x3D11};
const unsigned short kFieldTags[] = {0x3212, 0x3216, 0x3217};
const unsigned short kCDCITags[] = {0x3301, 0x3302, 0x3303, 0x3304, 0x3305, 0x3306, 0x3307, 0x3308, 0x330B};
const unsigned short kRGBATags[] = {0x3401, 0x3406, 0x3407};

// Writes the clip's reduced stored primer whatever primer the model coder computed.
class MXFMetadataWithTRAVOPrimerCoder : public MXFMetadataCoder {
public:
    MXFMetadataWithTRAVOPrimerCoder(KLVHandler& out, VKITEssenceFormat::Enum format, std::shared_ptr<HEADER_INFO> info)
        : MXFMetadataCoder(out), m_format(format), m_info(std::move(info))
    {
    }

    void primer(const MXFPrimer&) override
    {
        MXFMetadataCoder::primer(DODIMetadataCoder::reducedStoredPrimer(m_format, *m_info));
    }

private:
    VKITEssenceFormat::Enum m_format;
    std::shared_ptr<HEADER_INFO> m_info;
};

} // namespace

DODIMetadataFactory::DODIMetadataFactory()
{
    m_factories.reserve(4);
    m_factories.push_back(std::make_shared<MXFFormatMetadataModelFactory>());
    m_factories.push_back(std::make_shared<MXFAES3MetadataModelFactory>());
    m_factories.push_back(std::make_shared<MXFMPEGMetadataModelFactory>());
    m_factories.push_back(std::make_shared<MXFVBIANCMetadataModelFactory>());
}

MXFPrimer DODIMetadataCoder::reducedStoredPrimer(VKITEssenceFormat::Enum format, const HEADER_INFO& info)
{
    // Points at the table of the chosen format; the branch for other formats throws, so it is set
    // before the copy below.
    const std::vector<std::pair<unsigned short, KLVKey>>* stored = nullptr;
    std::set<unsigned short> drop;
    if (format == VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE) {
        stored = &MPEG4_SSTP::storedPrimer;
        if (info.scanning_type != 0)
            drop.insert(std::begin(kFieldTags), std::end(kFieldTags));
        // Sampling types 1 and 2 keep the RGBA tags and the rest keep the CDCI tags, so one of the
        // two groups is dropped each time. With scanning type 1, sampling type 1 and no audio, the
        // drop set holds 3 + 9 + 9 = 21 tags.
        if (info.sampling_type == 1 || info.sampling_type == 2)
            drop.insert(std::begin(kCDCITags), std::end(kCDCITags));
        else
            drop.insert(std::begin(kRGBATags), std::end(kRGBATags));
    } else if (format == VKITEssenceFormat::VONQRAW_AES3) {
        stored = &VONQRAW_AES3::storedPrimer;
    } else {
        SDK_THROW(DODI_ERROR_INTERNAL, "essence format = " + std::to_string(static_cast<int>(format)));
    }
    if (info.audio_channel_num == 0)
        drop.insert(std::begin(kSoundTags), std::end(kSoundTags));

    MXFPrimer primer;
    primer.reserve(stored->size());
    // Filtering while copying keeps the stored order of the entries that remain.
    for (const auto& entry : *stored)
        if (!drop.count(entry.first))
            primer.push_back(entry);
    return primer;
}

DODIMetadataCoder::DODIMetadataCoder(KLVHandler& handler, VKITEssenceFormat::Enum format, bool,
                                     std::shared_ptr<HEADER_INFO> info)
    : m_handler(handler), m_metadataHandler(nullptr), m_factory(nullptr), m_modelCoder(nullptr)
{
    SDK_CHECK_SHARED(info, "info");
    std::unique_ptr<MXFMetadataHandler> metadataHandler(
        new MXFMetadataWithTRAVOPrimerCoder(handler, format, std::move(info)));
    std::unique_ptr<MXFMetadataFactory> factory(new DODIMetadataFactory());
    // The unique_ptrs still own both helpers here, so they are freed if building the model coder
    // throws; ownership passes to the raw members only afterwards.
    m_modelCoder = new MXFMetadataModelCoder(*metadataHandler, *factory);
    m_metadataHandler = metadataHandler.release();
    m_factory = factory.release();
}

DODIMetadataCoder::~DODIMetadataCoder()
{
    // The model coder goes first because it was built on the other two objects.
    delete m_modelCoder;
    delete m_factory;
    delete m_metadataHandler;
}

void DODIMetadataCoder::startMetadata()
{
    m_modelCoder->startMetadata();
}

void DODIMetadataCoder::endMetadata()
{
    m_modelCoder->endMetadata();
}

void DODIMetadataCoder::model(const std::vector<std::shared_ptr<MetadataRoot>>& roots)
{
    m_modelCoder->model(roots);
}

void DODIMetadataCoder::xmlMetadata(const unsigned char* data, unsigned long length)
{
    SDK_CHECK_POINTER(data, "data");
    m_handler.changeBERLengthForm(0x83);
    KLVCoder::codeIndividualItem(m_handler, XML_DOCUMENT_TEXT, data, length, 0x83);
}

} // namespace VFAMCORE
