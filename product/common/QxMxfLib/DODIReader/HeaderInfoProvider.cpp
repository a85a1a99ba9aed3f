/*
 * Reads the clip catalogue of a volume and builds the map from upper-case MXF path to clip
 * description. create opens the file, skips its header and passes whole blocks to parseBlock,
 * which has parseHeaderInfo turn each record into a description, or two for a stereo pair.
 * parseHeaderInfo forms the paths, checks the format, copies the fields and lays out the file if
 * it is supported. Records with unusable names are dropped, while those of an unsupported format
 * stay in the map, marked as such, so that a lookup can tell the two cases apart.
 */
#include "HeaderInfoProvider.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "FileAccess.h"
#include "SDKException.h"
#include "SDKPath.h"
#include "xercesc_x/xstring.h"

namespace VFAMCORE {

// Built byte by byte, so neither host byte order nor alignment matters: 01 02 00 00 gives
// 0x00000201, or 513. The offset must leave four bytes inside the record.
uint32_t RAW_FILE_ENTRY::le32(size_t o) const
{
    return uint32_t(bytes[o]) | uint32_t(bytes[o + 1]) << 8 | uint32_t(bytes[o + 2]) << 16 |
           uint32_t(bytes[o + 3]) << 24;
}

// The same bytes 01 02 00 00 give 0x01020000 here. The casts come before the shifts so that a high
// first byte does not run into the sign bit of an int.
uint32_t RAW_FILE_ENTRY::be32(size_t o) const
{
    return uint32_t(bytes[o]) << 24 | uint32_t(bytes[o + 1]) << 16 | uint32_t(bytes[o + 2]) << 8 |
           uint32_t(bytes[o + 3]);
}

uint16_t RAW_FILE_ENTRY::be16(size_t o) const
{
    return static_cast<uint16_t>(bytes[o] << 8 | bytes[o + 1]);
}

uint32_t RAW_FILE_ENTRY::entryId() const
{
    return le32(ENTRY_ID);
}

void initHeaderInfo(HEADER_INFO* info)
{
    *info = HEADER_INFO{};
}

namespace {

const char* const kCatalogueName = "FileEntries.bin";
// Has to be a value isKnownModel accepts: a stereo record is checked a second time after the
// substitution, and must then pass as it is.
const uint8_t kDefaultModel = 0x41;

// Collects and logs the lines of one format check.
class CheckLog {
public:
    CheckLog(const char* function, std::vector<std::wstring>* out) : m_function(function), m_out(out) {}

    // One failure settles the result, as nothing sets m_ok back to true.
    void fail(const wchar_t* format, ...)
    {
        va_list args;
        va_start(args, format);
        add(format, args);
        va_end(args);
        m_ok = false;
    }
    // Logs a line like fail does but leaves the verdict alone, for values that are corrected and
    // not refused.
    void note(const wchar_t* format, ...)
    {
        va_list args;
        va_start(args, format);
        add(format, args);
        va_end(args);
    }
    DODI_BOOL result() const { return m_ok ? DODI_TRUE : DODI_FALSE; }

private:
    void add(const wchar_t* format, va_list args)
    {
        wchar_t line[256];
        std::vswprintf(line, 256, format, args);
        // Bounds the string at 255 characters whatever vswprintf did with a line too long for the
        // buffer.
        line[255] = L'\0';
        DODILogger::WriteLog(1, DODILogger::LOG_WARNING, DODILogger::TARGET_AGENT, DODI_WFILE, m_function, __LINE__,
                             L"%ls", line);
        // The collecting list is optional; the provider's own checks pass null and only log.
        if (m_out)
            m_out->push_back(line);
    }

    const char* m_function;
    std::vector<std::wstring>* m_out;
    bool m_ok = true;
};

bool isKnownModel(uint8_t m)
{
    return m == 0x21 || m == 0x31 || m == 0x41 || m == 0x51 || m == 0x52 || m == 0x53;
}

// The rules both formats share; `qxraw` picks the ranges where they differ.
DODI_BOOL checkFormat(RAW_FILE_ENTRY* fe, bool qxraw, std::vector<std::wstring>* messages)
{
    // No rule returns early, so one call reports all the faults of a record. The record is not
    // const because an unknown model byte is rewritten in place.
    CheckLog log(qxraw ? "checkFormatTypeQXRAW" : "checkFormatTypeSSTP", messages);
    const uint8_t* b = fe->bytes;
    if (b[RAW_FILE_ENTRY::FILE_TYPE] > 1)
        log.fail(L"Invalid File Type 0x%02X", b[RAW_FILE_ENTRY::FILE_TYPE]);
    uint8_t kind = b[RAW_FILE_ENTRY::FILE_KIND];
    if (!(kind == 2 || kind == 4 || (qxraw && kind == 8)))
        log.fail(L"Invalid File Type 0x%02X", kind);
    uint8_t model = b[RAW_FILE_ENTRY::MODEL_TYPE];
    if (model == 0) {
        log.fail(L"Invalid Model Type 0x%02x", model);
    } else if (!isKnownModel(model)) {
        // Unknown models do not make the clip unsupported. A byte of 0x61 is logged and becomes
        // 0x41, and parseHeaderInfo later copies the replaced value.
        log.note(L"Unknown Model Type 0x%02x. Switch Moel Type to T5500", model);
        fe->bytes[RAW_FILE_ENTRY::MODEL_TYPE] = kDefaultModel;
    }
    if (fe->scanningType() > 2)
        log.fail(L"Invalid Video Scaning Type 0x%02X", fe->scanningType());
    // Shares its byte with the scanning type: 0x44 is scanning 1 and pixel 4, which passes for
    // QXRAW and fails for SSTP.
    uint8_t pixel = fe->pixelType();
    if (qxraw ? !(pixel == 4 || pixel == 5) : pixel > 3)
        log.fail(L"Invalid Video Pixel Type 0x%02X", pixel);
    if (qxraw ? fe->samplingType() != 3 : fe->samplingType() > 2)
        log.fail(L"Invalid Video Sampling Type 0x%02X", fe->samplingType());
    if (qxraw ? fe->depthType() != 3 : fe->depthType() > 2)
        log.fail(L"Invalid Video Depth 0x%02X", fe->depthType());
    // parseHeaderInfo chooses the check by codec, so this rule can fail only for callers that come
    // in by the other entry points.
    uint8_t codec = fe->codecType();
    if (qxraw ? !(codec == 2 || codec == 3) : codec != 1)
        log.fail(L"Invalid Video CODEC Type 0x%02X", codec);
    if (fe->bitrateType() > 2)
        log.fail(L"Invalid Video Bitrate Type 0x%02X", fe->bitrateType());
    if (qxraw ? fe->flags3D() != 0 : fe->flags3D() > 1)
        log.fail(L"Invalid 3D Flg 0x%02X", fe->flags3D());
    // Lets 13 and 15 through although they have no segment length; parseHeaderInfo refuses those
    // once the final rate is chosen.
    if (b[RAW_FILE_ENTRY::FRAME_RATE_TYPE] > 16)
        log.fail(L"Invalid Video Frame Frequency Type 0x%02X", b[RAW_FILE_ENTRY::FRAME_RATE_TYPE]);
    if (b[RAW_FILE_ENTRY::AUDIO_CODEC_FREQ_TYPE] != 0)
        log.fail(L"Invalid Audio CODEC & FREQ Type 0x%02X", b[RAW_FILE_ENTRY::AUDIO_CODEC_FREQ_TYPE]);
    uint8_t total = b[RAW_FILE_ENTRY::AUDIO_CHANNEL_TOTAL];
    uint8_t excluded = b[RAW_FILE_ENTRY::AUDIO_EXCLUDED_CHANNELS];
    if (total > 16)
        log.fail(L"Invalid Audio Chanel Num %d", total);
    // Equal counts pass: 8 channels with 8 excluded is a clip without sound.
    if (excluded > total)
        log.fail(L"Invalid Audio Chanel Num %d must less than Audio Cahnel %d", excluded, total);
    if (b[RAW_FILE_ENTRY::AUDIO_START_SEQUENCE] > 4)
        log.fail(L"Invalid Audio Start Sequence %d", b[RAW_FILE_ENTRY::AUDIO_START_SEQUENCE]);
    uint8_t wb = b[RAW_FILE_ENTRY::AUDIO_WB_SEQUENCE];
    if (!(wb == 10 || wb == 20 || (qxraw && wb == 5)))
        log.fail(L"Invalid Audio WB Sequence %d", wb);
    return log.result();
}

// Stops at the first zero byte or at the end of the field, so a field filled to the last byte
// needs no terminator: up to 60 characters for a name and 31 for a folder.
std::string text(const RAW_FILE_ENTRY* fe, size_t from, size_t end)
{
    const char* p = reinterpret_cast<const char*>(fe->bytes + from);
    return std::string(p, ::strnlen(p, end - from));
}

// A name or folder from the card must stay below "Clip".
bool isSafeName(const std::string& name)
{
    return name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Tests each part between slashes. "A/B" passes, "A/../B" fails on its second part, and a leading,
// trailing or doubled slash fails because it makes an empty part. No folder at all is accepted.
bool isSafeFolder(const std::string& folder)
{
    if (folder.empty())
        return true;
    size_t start = 0;
    for (;;) {
        size_t slash = folder.find('/', start);
        std::string part = folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// Closes the catalogue on every way out.
struct Descriptor {
    // Stays -1 when the open throws, so the destructor then closes nothing.
    int fd = -1;
    ~Descriptor()
    {
        if (fd != -1)
            FileAccess::faClose(fd);
    }
};

} // namespace

// Fills messages when it is given, and may rewrite the model byte of fe.
DODI_BOOL checkFormatTypeSSTPMessages(RAW_FILE_ENTRY* fe, std::vector<std::wstring>* messages)
{
    SDK_CHECK_POINTER(fe, "fe");
    return checkFormat(fe, false, messages);
}

DODI_BOOL checkFormatTypeQXRAWMessages(RAW_FILE_ENTRY* fe, std::vector<std::wstring>* messages)
{
    SDK_CHECK_POINTER(fe, "fe");
    return checkFormat(fe, true, messages);
}

DODI_BOOL HeaderInfoProvider::checkFormatTypeSSTP(RAW_FILE_ENTRY* fe)
{
    return checkFormatTypeSSTPMessages(fe, nullptr);
}

DODI_BOOL HeaderInfoProvider::checkFormatTypeQXRAW(RAW_FILE_ENTRY* fe)
{
    return checkFormatTypeQXRAWMessages(fe, nullptr);
}

HeaderInfoProvider::HeaderInfoProvider(const std::wstring& rootPath, const _SystemProf_Param& param)
    : m_rootPath(rootPath), m_param(param)
{
}

std::shared_ptr<HeaderInfoProvider> HeaderInfoProvider::create(const std::wstring& rootPath,
                                                               const _SystemProf_Param& param)
{
    SDK_CHECK_LENGTH(rootPath, "rootpath_");
    auto provider = std::make_shared<HeaderInfoProvider>(rootPath, param);
    std::wstring path = rootPath + L"/" + xercesc_x::c2w(kCatalogueName);
    Descriptor catalogue;
    try {
        // A throw is only logged here; fd is still -1, so it joins the failure path below and the
        // caller sees one kind of error.
        catalogue.fd = FileAccess::faOpenRead(rootPath, L"/" + xercesc_x::c2w(kCatalogueName), kMaxCatalogueSize);
    } catch (const std::exception&) {
        DODI_LOG(LOG_ERROR, L"catch exception in open %ls", path.c_str());
    }
    // Descriptor 0 is a file like any other; only a failed open is a failure.
    if (catalogue.fd < 0) {
        DODI_LOG(LOG_ERROR, L"Failed to read %ls", path.c_str());
        SDK_THROW(DODI_ERROR_INTERNAL, path);
    }
    // Leaves the file at the first block, the same offset at which parseCatalogue starts.
    FileAccess::faSeek(catalogue.fd, kHeaderSize);
    std::vector<uint8_t> block(kBlockSize);
    int64_t last;
    do {
        size_t filled = 0;
        last = 0;
        do {
            // A read may return fewer bytes than asked, so the block is filled up before parsing;
            // otherwise a record cut by a short read would be lost and the following ones
            // misaligned.
            last = FileAccess::faSoftRead(catalogue.fd, int64_t(kBlockSize - filled), block.data() + filled, nullptr);
            filled += size_t(last);
        } while (filled < kBlockSize && last > 0);
        // The last block may be partly filled, or empty when the file ends on a block boundary;
        // parseBlock then finds no records.
        provider->parseBlock(block.data(), filled);
    } while (last > 0);
    return provider;
}

// Walks a catalogue already in memory by the same block steps as create. Data no longer than the
// header adds nothing, and the last block is cut to the bytes that remain.
void HeaderInfoProvider::parseCatalogue(const uint8_t* data, size_t size)
{
    if (size <= kHeaderSize)
        return;
    for (size_t at = kHeaderSize; at < size; at += kBlockSize)
        parseBlock(data + at, std::min(kBlockSize, size - at));
}

void HeaderInfoProvider::parseBlock(const uint8_t* block, size_t bytes)
{
    // Counts whole records only: 1000 bytes hold 3, and the last 40 are ignored. The cap also
    // skips whatever a block holds after its last record.
    size_t records = std::min(bytes / RAW_FILE_ENTRY::SIZE, kRecordsPerBlock);
    for (size_t i = 0; i < records; ++i) {
        RAW_FILE_ENTRY fe;
        // Works on a copy because the format check may change the model byte, while the block is
        // const.
        std::memcpy(fe.bytes, block + i * RAW_FILE_ENTRY::SIZE, RAW_FILE_ENTRY::SIZE);
        DODI_BOOL rightEyePending = DODI_FALSE;
        HEADER_INFO work;
        initHeaderInfo(&work);
        // emplace keeps the entry already present, so the first of two records with the same path
        // wins.
        if (parseHeaderInfo(&fe, &work, &rightEyePending))
            m_files.emplace(work.mxf_file_path, std::make_shared<HEADER_INFO>(work));
        if (rightEyePending) {
            // Cleared so that nothing from the left eye carries over; the pending flag, still set,
            // makes the same record yield the right eye.
            initHeaderInfo(&work);
            if (parseHeaderInfo(&fe, &work, &rightEyePending))
                m_files.emplace(work.mxf_file_path, std::make_shared<HEADER_INFO>(work));
        }
    }
}

// The map keys are upper case, so the name is folded the same way before the lookup. An unknown
// name gives an empty pointer. The result is the catalogue's own entry and not a copy, which lets
// FileStructureManager::partitions use its address as a key.
std::shared_ptr<HEADER_INFO> HeaderInfoProvider::getHeaderInfo(const std::wstring& name) const
{
    SDK_CHECK_LENGTH(name, "upper_filename");
    std::wstring key = name;
    util::toupper(key);
    auto it = m_files.find(key);
    return it == m_files.end() ? std::shared_ptr<HEADER_INFO>() : it->second;
}

// DODI_FALSE means the record yields no entry at all; DODI_TRUE only means that h is filled, and
// is_supported tells whether the file can be opened. h must come in cleared, since fields set only
// by the layout step are otherwise left as they were.
DODI_BOOL HeaderInfoProvider::parseHeaderInfo(RAW_FILE_ENTRY* fe, HEADER_INFO* h, DODI_BOOL* right_eye_pending) const
{
    SDK_CHECK_POINTER(fe, "fe");
    SDK_CHECK_POINTER(h, "header_info");
    uint32_t id = fe->entryId();
    if (id == 0xFFFFFFFFu)
        return DODI_FALSE;
    std::string name = text(fe, RAW_FILE_ENTRY::FILE_NAME, RAW_FILE_ENTRY::FILE_NAME_END);
    if (name.empty()) {
        DODI_LOG(LOG_WARNING, L"file name is not set (id=%08x).", id);
        return DODI_FALSE;
    }
    std::string folder = text(fe, RAW_FILE_ENTRY::SUB_FOLDER, RAW_FILE_ENTRY::SUB_FOLDER_END);
    // Checked before the path is joined, because both strings come from the card and become part
    // of a file path.
    if (!isSafeName(name) || !isSafeFolder(folder)) {
        DODI_LOG(LOG_WARNING, L"file name leaves the clip folder (id=%08x).", id);
        return DODI_FALSE;
    }
    if (!folder.empty())
        folder += "/";
    // Folder "A" and name "B001" give "/Clip/A/B001"; for a flat clip the map key then becomes
    // "/CLIP/A/B001.MXF".
    std::string narrowBase = "/Clip/" + folder + name;
    std::wstring base;
    try {
        base = xercesc_x::c2w(narrowBase.c_str());
    } catch (const xercesc_x::transcode_error&) {
        // Drops this one record; an escaping exception would end the loading of the whole
        // catalogue.
        DODI_LOG(LOG_WARNING, L"file name is not ascii (id=%08x).", id);
        return DODI_FALSE;
    }

    uint8_t codec = fe->codecType();
    // A caller that passes no flag gets only the left eye of a stereo record.
    bool pending = right_eye_pending && *right_eye_pending;
    if (codec == 1) {
        if (fe->flags3D() == 0) {
            h->raw_file_path = base + L".stp";
            h->mxf_file_path = base + L".mxf";
            h->dimension_type = 1;
        } else if (!pending) {
            // First pass over a stereo record: describes the left eye and raises the flag that
            // makes parseBlock call again.
            h->raw_file_path = base + L"_L.stp";
            h->mxf_file_path = base + L"_L.mxf";
            if (right_eye_pending)
                *right_eye_pending = DODI_TRUE;
            h->dimension_type = 3;
        } else {
            // Second pass: pending implies the pointer is not null, and clearing the flag
            // completes the pair.
            h->raw_file_path = base + L"_R.stp";
            h->mxf_file_path = base + L"_R.mxf";
            *right_eye_pending = DODI_FALSE;
            h->dimension_type = 2;
        }
    } else if (codec == 2 || codec == 3) {
        h->raw_file_path = base + L".s8r";
        h->mxf_file_path = base + L".mxf";
        h->dimension_type = 1;
    } else {
        DODI_LOG(LOG_DEBUG, L"Unsuported Video Codec type (%d)", codec);
        h->raw_file_path = base;
        // Such records have no virtual file and share this cleared path, so the map keeps just the
        // first of them.
        h->mxf_file_path.clear();
        h->dimension_type = 1;
    }

    DODI_BOOL supported;
    // Has to run before the fields are copied, because the check may replace the model byte read
    // below.
    if (codec == 1) {
        supported = checkFormatTypeSSTP(fe);
    } else if (codec == 2 || codec == 3) {
        supported = checkFormatTypeQXRAW(fe);
    } else {
        DODI_LOG(LOG_DEBUG, L"VIDEO CODEC TYPE (%d) is not supported.", codec);
        supported = DODI_FALSE;
    }
    if (!supported)
        DODI_LOG(LOG_DEBUG, L"file\"%ls\" is not supported.", base.c_str());

    // Only the lookup path is folded; raw_file_path keeps the letter case stored on the card.
    util::toupper(h->mxf_file_path);
    const uint8_t* b = fe->bytes;
    std::memcpy(h->creation_date, b + RAW_FILE_ENTRY::CREATION_DATE, 8);
    std::memcpy(h->modification_date, b + RAW_FILE_ENTRY::MODIFICATION_DATE, 8);
    h->model_type = b[RAW_FILE_ENTRY::MODEL_TYPE];
    h->model_code = b[RAW_FILE_ENTRY::MODEL_TYPE];
    std::memcpy(h->material_umid_tail, b + RAW_FILE_ENTRY::MATERIAL_UMID_TAIL, 24);
    h->frame_num = fe->be32(RAW_FILE_ENTRY::FRAME_NUM);
    h->invalid_frame_num = fe->be32(RAW_FILE_ENTRY::INVALID_FRAME_NUM);
    h->bitrate_type = fe->bitrateType();
    h->scanning_type = fe->scanningType();
    h->video_codec_type = codec;
    h->pixel_type = fe->pixelType();
    h->sampling_type = fe->samplingType();
    h->depth_type = fe->depthType();
    uint8_t total = b[RAW_FILE_ENTRY::AUDIO_CHANNEL_TOTAL];
    uint8_t excluded = b[RAW_FILE_ENTRY::AUDIO_EXCLUDED_CHANNELS];
    // Records that failed the check come through here too, so the comparison prevents the
    // subtraction from wrapping. 8 channels with 2 excluded give 6.
    h->audio_channel_num = excluded <= total ? uint32_t(total - excluded) : 0;
    h->audio_codec_freq_type = b[RAW_FILE_ENTRY::AUDIO_CODEC_FREQ_TYPE];
    std::memcpy(h->audio_channel_flags, b + RAW_FILE_ENTRY::AUDIO_CHANNEL_FLAGS, 2);
    std::memcpy(h->audio_channel_codes, b + RAW_FILE_ENTRY::AUDIO_CHANNEL_CODES, 4);
    DODI_LOG(LOG_DEBUG, L"file = %s, invalid_frame_num = %d", narrowBase.c_str(), (int)h->invalid_frame_num);

    // Timecodes are read as little-endian, unlike the big-endian frame counts above.
    h->start_timecode = fe->le32(m_param.volumeParam.tcMode == 0 ? RAW_FILE_ENTRY::FIRST_TIMECODE
                                                                  : RAW_FILE_ENTRY::SECOND_TIMECODE);
    h->drop_frame = (h->start_timecode >> 30) & 1;

    uint8_t rate = b[RAW_FILE_ENTRY::FRAME_RATE_TYPE];
    // The alternate rate applies when the top flag bit is set, or for scanning type 0 at rate 7 or
    // 8. With scanning type 0, rate 8 and an alternate byte of 0x43, the mask leaves 3, which is
    // FRAMERATE_29_97.
    bool useAlternate = (fe->be16(RAW_FILE_ENTRY::RATE_FLAGS) & 0x8000) != 0 ||
                        (h->scanning_type == 0 && (rate == 7 || rate == 8));
    h->frame_rate_type = useAlternate ? (b[RAW_FILE_ENTRY::ALT_FRAME_RATE_TYPE] & 0x3F) : rate;
    // Uses the rate chosen just above, not the one stored in the record, so the order matters.
    h->audio_start_sequence = CONVERT_FE_AUDIO_START_SEQUENCE(b[RAW_FILE_ENTRY::AUDIO_START_SEQUENCE],
                                                              static_cast<framerate_type_t>(h->frame_rate_type));
    h->frames_per_segment = h->video_frames_per_segment = FramesPerSegment(h->frame_rate_type);

    // A rate without a segment length cannot be laid out: refuse the file instead of dividing by 0.
    if (supported && h->frames_per_segment == 0) {
        DODI_LOG(LOG_WARNING, L"Unsupported Video Frame Frequency Type 0x%02X (id=%08x).", h->frame_rate_type, id);
        supported = DODI_FALSE;
    }
    h->is_supported = supported ? DODI_TRUE : DODI_FALSE;
    // Layout comes last, when the format fields, the final rate and a non-zero segment length are
    // in place.
    if (supported) {
        if (codec == 1)
            setRAWFileStructureInfoSSTP(h, fe);
        else
            setRAWFileStructureInfoQXRAW(h, fe);
    } else {
        h->file_size = 0;
    }
    return DODI_TRUE;
}

} // namespace VFAMCORE
