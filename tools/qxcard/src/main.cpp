// qxcard: writes card images (catalogue, raw clip recordings, card.json) and lists them.
#include "card.h"
#include "catalogue.h"
#include "layout.h"
#include "mpeg4.h"

#include "cardimage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace fs = std::filesystem;
using namespace qxcard;

namespace {

const char kHelp[] = R"(usage: qxcard make DIR [options]     write a card image into DIR
       qxcard ls DIR                   list a card image: card.json, catalogue, files
       qxcard layout CLIP              print the sizes of one clip's recording and MXF file
       qxcard --help

make options:
  --clip CLIP        a clip (repeat for more); without any, the sample card is written
  --label TEXT       volume label in card.json (default QXMEM_SAMPLE)
  --medium-id TEXT   card's medium unique id in card.json (default: the card image's,
                     "MQA7K1S6400001"; the drive serves only ids that begin with a card model)
  --serial TEXT      the drive's serial number in card.json (default: "QXT7" and seven digits
                     drawn from DIR's absolute path, so that images made side by side differ)
  --pictures KIND    mpeg4 (default: ffmpeg's mpeg4 encoder, $QXCARD_FFMPEG or ffmpeg) or
                     pattern (no ffmpeg; deterministic bytes in place of coded pictures)
  --manifest         also write DIR/manifest/Clip/.../NAME.json per recording: layout, and per
                     frame the timecodes, the picture's offset, length and FNV-1a hash, the
                     audio's offset, size and first sample number
  --force            replace the card image already in DIR

CLIP is a comma-separated list of key=value (flags without a value):
  name=A001          base name (1..60 characters)       folder=SUB   sub-folder below Clip
  codec=sstp|qxraw2|qxraw3                                3d           a 3D SStP clip (_L/_R)
  scan=i|p|psf|0..2  scanning type                        pixel=N      pixel type
  sampling=N depth=N bitrate=hq|sq|lite|N
  fps=23.98|24|25|29.97|30|47.95|48|50|59.94|60|89.91|100|119.88|179.82|239.76, or rate=TYPE
  rateflag           state the rate through the rate flag and the second rate byte
  frames=N           edit units of the virtual file        invalid=N    raw frames before them
  channels=N         channel total (0..16)                excluded=N   channels not carried
  seq=N              audio start-sequence byte (0..4)     wb=N         audio WB sequence byte
  tc=HH:MM:SS:FF     first timecode of the first edit unit (';' before FF: drop frame)
  tc2=HH:MM:SS:FF    second timecode                      df           drop-frame counting
  model=N filetype=N filekind=N flags=N (channel flags) codes=N (emphasis codes)
  poke=OFFSET:BYTE   set one byte of the 320-byte record last (repeatable)
  norec              catalogue record only, no recording  empty        an empty slot
)";

int usage(const std::string& why)
{
    std::cerr << "qxcard: " << why << "\n(qxcard --help tells more)\n";
    return 2;
}

int cmdMake(int argc, char** argv)
{
    if (argc < 3)
        return usage("make needs a folder");
    std::string dir = argv[2];
    CardOptions o;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--clip") o.clips.push_back(parseClip(value()));
        else if (a == "--label") o.label = value();
        else if (a == "--medium-id") o.mediumId = value();
        else if (a == "--serial") o.serial = value();
        else if (a == "--manifest") o.manifest = true;
        else if (a == "--force") o.force = true;
        else if (a == "--pictures") {
            std::string k = value();
            if (k == "mpeg4") o.pictures = PictureMode::Mpeg4;
            else if (k == "pattern") o.pictures = PictureMode::Pattern;
            else throw UsageError("--pictures takes mpeg4 or pattern");
        } else throw UsageError("unknown option " + a);
    }
    CardResult r = makeCard(dir, o);
    std::cout << "wrote " << dir << ": " << r.records << " catalogue records, " << r.recordings.size()
              << " recordings\n";
    return 0;
}

int cmdLs(int argc, char** argv)
{
    if (argc != 3)
        return usage("ls needs a folder");
    std::string dir = argv[2];
    qx::CardImage card = qx::CardImage::load(dir);
    std::cout << "card " << dir << ": label \"" << card.label << "\", medium id \"" << card.mediumUniqueId
              << "\"\n";
    std::ifstream in(card.filesDir() + "/FileEntries.bin", std::ios::binary);
    if (!in)
        throw std::runtime_error("no files/FileEntries.bin in " + dir);
    std::vector<uint8_t> cat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::cout << "catalogue:\n";
    for (const std::string& line : describeCatalogue(cat))
        std::cout << "  " << line << "\n";
    std::cout << "files:\n";
    std::vector<std::pair<std::string, uintmax_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(card.filesDir()))
        if (e.is_regular_file())
            files.emplace_back(e.path().string().substr(card.filesDir().size()), e.file_size());
    std::sort(files.begin(), files.end());
    for (const auto& [p, size] : files)
        std::printf("  %14ju  %s\n", size, p.c_str());
    return 0;
}

int cmdLayout(int argc, char** argv)
{
    if (argc != 3)
        return usage("layout needs one clip");
    Clip c = parseClip(argv[2]);
    Layout l = computeLayout(c.layoutInput(c.stereo3d));
    if (!l.valid)
        throw UsageError("that frame rate has no layout");
    std::printf("frame_metadata_size %ju\npicture_max_size %ju\npicture_data_size %ju\n"
                "picture_offset_in_slot %ju\nsecond_picture_offset_in_slot %ju\nframe_slot_size %ju\n"
                "frames_per_segment %u\nmetadata_area_size %ju\naudio_area_size %ju\nvideo_area_size %ju\n"
                "segment_size %ju\nsegment_count %u\nheader_partition_size %ju\nheader_length %ju\n"
                "footer_length %ju\nsound_element_size %ju\npicture_item_size %ju\nedit_unit_size %ju\n"
                "body_length %ju\nfile_size %ju\nraw_file_size %ju\n",
                uintmax_t(l.frameMetadataSize), uintmax_t(l.pictureMax), uintmax_t(l.pictureData),
                uintmax_t(l.pictureOffsetInSlot), uintmax_t(l.secondPictureOffsetInSlot),
                uintmax_t(l.frameSlotSize), l.framesPerSegment, uintmax_t(l.metadataAreaSize),
                uintmax_t(l.audioAreaSize), uintmax_t(l.videoAreaSize), uintmax_t(l.segmentSize),
                l.segmentCount, uintmax_t(l.headerPartitionSize), uintmax_t(l.headerLength),
                uintmax_t(l.footerLength), uintmax_t(l.soundElementSize), uintmax_t(l.pictureItemSize),
                uintmax_t(l.editUnitSize), uintmax_t(l.bodyLength), uintmax_t(l.fileSize),
                uintmax_t(l.rawFileSize));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage("no command");
    std::string cmd = argv[1];
    try {
        if (cmd == "--help" || cmd == "-h" || cmd == "help") {
            std::cout << kHelp;
            return 0;
        }
        if (cmd == "make")
            return cmdMake(argc, argv);
        if (cmd == "ls")
            return cmdLs(argc, argv);
        if (cmd == "layout")
            return cmdLayout(argc, argv);
        return usage("unknown command " + cmd);
    } catch (const UsageError& e) {
        return usage(e.what());
    } catch (const std::exception& e) {
        std::cerr << "qxcard: " << e.what() << "\n";
        return 1;
    }
}
