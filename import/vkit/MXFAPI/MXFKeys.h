// The MXF key dictionary: partition, primer and index keys, set keys, operational patterns,
// the generic essence container, system item, fill, data definition and picture coding labels,
// and the private keys and product UIDs used beside them.
#pragma once

#include "KLVAPI/KLVKey.h"
#include "MXFAPI/MXFUID.h"

namespace mxfkeys_detail {

// Builds constants at compile time from a few 16-byte templates: each helper fixes the bytes that
// a family shares and takes those that tell its members apart, while keys that fit no helper are
// spelled out. KLVKey comparison skips byte 7, so a version given there is stored but never
// separates two keys. The constants are inline constexpr, so each is one object in the whole
// program and is ready before dynamic initialization, which lets other static objects use them.
constexpr KLVKey partitionKey(unsigned char xx, unsigned char yy)
{
    return createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, xx, yy, 0x00);
}

// Byte 14 alone varies, so each set needs its own xx. For example, 0x2F gives a key ending in
// 0D.01.01.01.01.01.2F.00.
constexpr KLVKey setKey(unsigned char xx)
{
    return createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, xx, 0x00);
}

// xx goes to byte 11 and yy to byte 12, so (0x02, 0x01) ends in 01.03.02.02.01.00.00.00.
constexpr KLVKey dataDefinition(unsigned char xx, unsigned char yy)
{
    return createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, xx, yy, 0x00, 0x00, 0x00);
}

// vv is the version byte and has no effect on comparison. xx in byte 12 picks the group and yy in
// byte 13 the value within it, so the pair must be unique.
constexpr KLVKey pictureCoding(unsigned char vv, unsigned char xx, unsigned char yy)
{
    return createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, vv, 0x04, 0x01, 0x01, 0x01, xx, yy, 0x00, 0x00);
}

} // namespace mxfkeys_detail

// Private product label 06.0E.2B.34.04.01.01.03.0E.06.01.20.02.a.b.00.
constexpr KLVKey createTRAVOProductUL(unsigned char a, unsigned char b)
{
    return createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0E, 0x06, 0x01, 0x20, 0x02, a, b, 0x00);
}

// Keys of properties that live in memory only and are never written (byte 0 is 9C, no SMPTE label).
constexpr KLVKey createNonCodedPropertyKey(unsigned char a, unsigned char b)
{
    // a and b fill bytes 10 and 11, which both take part in comparison. The differing first byte
    // keeps these keys from ever equalling one that starts with 06.
    return createKLVKey(0x9C, 0xEF, 0x38, 0xE7, 0xD8, 0x04, 0x25, 0xC1, 0xC3, 0xD2, a, b, 0x9C, 0xAD, 0x11, 0xE0);
}

// Partition packs, primer pack, random index pack.
inline constexpr KLVKey OPEN_INCOMPLETE_HEADER_PARTITION = mxfkeys_detail::partitionKey(0x02, 0x01);
// The last argument runs from 1 to 4 for header and body partitions: odd is open, even is closed,
// and 3 and 4 are complete.
inline constexpr KLVKey CLOSED_INCOMPLETE_HEADER_PARTITION = mxfkeys_detail::partitionKey(0x02, 0x02);
inline constexpr KLVKey OPEN_COMPLETE_HEADER_PARTITION = mxfkeys_detail::partitionKey(0x02, 0x03);
inline constexpr KLVKey CLOSED_COMPLETE_HEADER_PARTITION = mxfkeys_detail::partitionKey(0x02, 0x04);
// Body partitions repeat the four header states with 0x03 in byte 13.
inline constexpr KLVKey OPEN_INCOMPLETE_BODY_PARTITION = mxfkeys_detail::partitionKey(0x03, 0x01);
inline constexpr KLVKey CLOSED_INCOMPLETE_BODY_PARTITION = mxfkeys_detail::partitionKey(0x03, 0x02);
inline constexpr KLVKey OPEN_COMPLETE_BODY_PARTITION = mxfkeys_detail::partitionKey(0x03, 0x03);
inline constexpr KLVKey CLOSED_COMPLETE_BODY_PARTITION = mxfkeys_detail::partitionKey(0x03, 0x04);
// Footers exist only in the two closed states, so their last byte is 0x02 or 0x04.
inline constexpr KLVKey INCOMPLETE_FOOTER_PARTITION = mxfkeys_detail::partitionKey(0x04, 0x02);
inline constexpr KLVKey COMPLETE_FOOTER_PARTITION = mxfkeys_detail::partitionKey(0x04, 0x04);
// The primer and random index share the partition template but are not partitions. Code that
// recognises partitions by the common bytes must also check that byte 13 is 0x02, 0x03 or 0x04.
inline constexpr KLVKey PRIMER = mxfkeys_detail::partitionKey(0x05, 0x01);
inline constexpr KLVKey RANDOM_INDEX = mxfkeys_detail::partitionKey(0x11, 0x01);

// Local sets (2-byte tags, 2-byte lengths).
inline constexpr KLVKey INTERCHANGE_OBJECT = mxfkeys_detail::setKey(0x01);
inline constexpr KLVKey COMPONENT = mxfkeys_detail::setKey(0x02);
inline constexpr KLVKey SEGMENT = mxfkeys_detail::setKey(0x03);
inline constexpr KLVKey EVENT = mxfkeys_detail::setKey(0x06);
inline constexpr KLVKey GPI_TRIGGER = mxfkeys_detail::setKey(0x07);
inline constexpr KLVKey COMMENT_MARKER = mxfkeys_detail::setKey(0x08);
inline constexpr KLVKey SEQUENCE = mxfkeys_detail::setKey(0x0F);
inline constexpr KLVKey SOURCE_REFERENCE = mxfkeys_detail::setKey(0x10);
inline constexpr KLVKey SOURCE_CLIP = mxfkeys_detail::setKey(0x11);
inline constexpr KLVKey TEXT_CLIP = mxfkeys_detail::setKey(0x12);
inline constexpr KLVKey HTML_CLIP = mxfkeys_detail::setKey(0x13);
inline constexpr KLVKey TIMECODE12M_SEGMENT = mxfkeys_detail::setKey(0x14);
// Not interchangeable with the two neighbours of similar name: 0x14, 0x15 and 0x16 are three
// separate sets.
inline constexpr KLVKey TIMECODE_STREAM = mxfkeys_detail::setKey(0x15);
inline constexpr KLVKey TIMECODE_STREAM12M = mxfkeys_detail::setKey(0x16);
inline constexpr KLVKey CONTENT_STORAGE = mxfkeys_detail::setKey(0x18);
inline constexpr KLVKey ESSENCE_CONTAINER_DATA = mxfkeys_detail::setKey(0x23);
inline constexpr KLVKey ESSENCE_DESCRIPTOR = mxfkeys_detail::setKey(0x24);
inline constexpr KLVKey FILE_DESCRIPTOR = mxfkeys_detail::setKey(0x25);
inline constexpr KLVKey AIFC_DESCRIPTOR = mxfkeys_detail::setKey(0x26);
inline constexpr KLVKey DIGITAL_IMAGE_DESCRIPTOR = mxfkeys_detail::setKey(0x27);
inline constexpr KLVKey CDCI_DESCRIPTOR = mxfkeys_detail::setKey(0x28);
inline constexpr KLVKey RGBA_DESCRIPTOR = mxfkeys_detail::setKey(0x29);
inline constexpr KLVKey HTML_DESCRIPTOR = mxfkeys_detail::setKey(0x2A);
inline constexpr KLVKey TIFF_DESCRIPTOR = mxfkeys_detail::setKey(0x2B);
// A different set from WAVE_AUDIO_DESCRIPTOR, which is 0x48.
inline constexpr KLVKey WAVE_DESCRIPTOR = mxfkeys_detail::setKey(0x2C);
inline constexpr KLVKey FILM_DESCRIPTOR = mxfkeys_detail::setKey(0x2D);
inline constexpr KLVKey TAPE_DESCRIPTOR = mxfkeys_detail::setKey(0x2E);
inline constexpr KLVKey PREFACE = mxfkeys_detail::setKey(0x2F);
inline constexpr KLVKey IDENTIFICATION = mxfkeys_detail::setKey(0x30);
inline constexpr KLVKey LOCATOR = mxfkeys_detail::setKey(0x31);
inline constexpr KLVKey NETWORK_LOCATOR = mxfkeys_detail::setKey(0x32);
inline constexpr KLVKey TEXT_LOCATOR = mxfkeys_detail::setKey(0x33);
inline constexpr KLVKey PACKAGE = mxfkeys_detail::setKey(0x34);
inline constexpr KLVKey COMPOSITION_PACKAGE = mxfkeys_detail::setKey(0x35);
inline constexpr KLVKey MATERIAL_PACKAGE = mxfkeys_detail::setKey(0x36);
inline constexpr KLVKey SOURCE_PACKAGE = mxfkeys_detail::setKey(0x37);
inline constexpr KLVKey TRACK = mxfkeys_detail::setKey(0x38);
inline constexpr KLVKey EVENT_TRACK = mxfkeys_detail::setKey(0x39);
inline constexpr KLVKey STATIC_TRACK = mxfkeys_detail::setKey(0x3A);
inline constexpr KLVKey TIMELINE_TRACK = mxfkeys_detail::setKey(0x3B);
inline constexpr KLVKey TAGGED_VALUE = mxfkeys_detail::setKey(0x3F);
inline constexpr KLVKey KLV_DATA = mxfkeys_detail::setKey(0x40);
inline constexpr KLVKey DM_SEGMENT = mxfkeys_detail::setKey(0x41);
inline constexpr KLVKey SOUND_DESCRIPTOR = mxfkeys_detail::setKey(0x42);
inline constexpr KLVKey DATA_DESCRIPTOR = mxfkeys_detail::setKey(0x43);
inline constexpr KLVKey MULTIPLE_DESCRIPTOR = mxfkeys_detail::setKey(0x44);
inline constexpr KLVKey DM_SOURCE_CLIP = mxfkeys_detail::setKey(0x45);
// Has its own key, so a test for SOUND_DESCRIPTOR or WAVE_AUDIO_DESCRIPTOR does not find it.
inline constexpr KLVKey AES3_AUDIO_DESCRIPTOR = mxfkeys_detail::setKey(0x47);
inline constexpr KLVKey WAVE_AUDIO_DESCRIPTOR = mxfkeys_detail::setKey(0x48);
inline constexpr KLVKey MPEG_VIDEO_DESCRIPTOR = mxfkeys_detail::setKey(0x51);
inline constexpr KLVKey SUB_DESCRIPTOR = mxfkeys_detail::setKey(0x59);
inline constexpr KLVKey CONTAINER_CONSTRAINTS_SUB_DESCRIPTOR = mxfkeys_detail::setKey(0x67);
inline constexpr KLVKey MPEG4_VIDEO_SUB_DESCRIPTOR = mxfkeys_detail::setKey(0x68);
// Spelled out because setKey() has 0x01 in bytes 10 and 13, where this key needs 0x02 and 0x10. It
// equals partitionKey(0x10, 0x01) except for 0x53 in byte 5.
inline constexpr KLVKey INDEX_TABLE_SEGMENT =
    createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00);
// A plain key and not a mask, so its trailing zeros are compared literally; a key with other
// values in bytes 12 to 15 is not equal to it.
inline constexpr KLVKey DM_FRAMEWORK =
    createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00);
// Differs from DM_FRAMEWORK in byte 11 alone, 0x00 against 0x01.
inline constexpr KLVKey DM_OBJECT =
    createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00);

// Operational patterns.
inline constexpr KLVKey OP1A_INTERNAL_STREAMABLE_MULTITRACK =
    createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00);
// Differs from the multitrack label only in byte 14, 0x01 against 0x09.
inline constexpr KLVKey OP1A_INTERNAL_STREAMABLE_UNITRACK =
    createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x01, 0x01, 0x00);

// Generic essence container of mixed content, and the content package system item.
inline constexpr KLVKey MULTIPLE_ESSENCE =
    createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x7F, 0x01, 0x00);
// The full key is fixed, so == is the right test here, unlike the sound element keys, which need a
// mask.
inline constexpr KLVKey SYSTEM_METADATA_KEY =
    createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00);
// Differs from the system item in byte 5 and in the last two bytes, and is the one of the pair
// with a non-zero byte 15.
inline constexpr KLVKey PACKAGE_METADATA_KEY =
    createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x02, 0x43, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x02, 0x01);

// Fill items: equal as keys, they differ only in the registry version byte.
inline constexpr KLVKey FILL_ITEM =
    createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00);
// A comparison with either constant accepts both forms. The choice matters when writing, since
// byte 7 is stored as 0x02 here and 0x01 above.
inline constexpr KLVKey FILL_ITEM_STANDARD_KEY =
    createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00);

// Apart from the version byte, only byte 11 sets this key apart from a fill item: 0x20 against
// 0x10.
inline constexpr KLVKey XML_DOCUMENT_TEXT =
    createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x03, 0x01, 0x02, 0x20, 0x01, 0x00, 0x00, 0x00);

// Data definitions.
inline constexpr KLVKey TIMECODE12M_DATA_DEFINITION = mxfkeys_detail::dataDefinition(0x01, 0x01);
// Picture, sound and data share 0x02 in byte 11 and are told apart by byte 12; timecode has 0x01
// in byte 11.
inline constexpr KLVKey PICTURE_DATA_DEFINITION = mxfkeys_detail::dataDefinition(0x02, 0x01);
inline constexpr KLVKey SOUND_DATA_DEFINITION = mxfkeys_detail::dataDefinition(0x02, 0x02);
inline constexpr KLVKey DATA_DATA_DEFINITION = mxfkeys_detail::dataDefinition(0x02, 0x03);

// Picture coding values (transfer characteristics, coding equations, colour primaries).
inline constexpr KLVKey BT470_TRANSFER_CHARACTERISTICS = mxfkeys_detail::pictureCoding(0x01, 0x01, 0x01);
// A second name for the same value, so a lookup from key to name cannot tell the two apart.
inline constexpr KLVKey PAL_GAMMA = BT470_TRANSFER_CHARACTERISTICS;
inline constexpr KLVKey BT709_TRANSFER_CHARACTERISTICS = mxfkeys_detail::pictureCoding(0x01, 0x01, 0x02);
// This name and the next are both copies of the BT709 value, so a table keyed by these labels can
// hold only one entry for all three.
inline constexpr KLVKey NTSC_GAMMA = BT709_TRANSFER_CHARACTERISTICS;
inline constexpr KLVKey SMPTE274M_GAMMA = BT709_TRANSFER_CHARACTERISTICS;
inline constexpr KLVKey SMPTE240M_TRANSFER_CHARACTERISTICS = mxfkeys_detail::pictureCoding(0x01, 0x01, 0x03);
// The 0x06 is only the version byte; the same label with another version still compares equal.
inline constexpr KLVKey LINEAR_TRANSFER_CHARACTERISTICS = mxfkeys_detail::pictureCoding(0x06, 0x01, 0x06);
inline constexpr KLVKey DCDM_TRANSFER_CHARACTERISTICS = mxfkeys_detail::pictureCoding(0x08, 0x01, 0x07);
// Coding equations have 0x02 in byte 12, so they never equal a transfer characteristic with the
// same byte 13.
inline constexpr KLVKey BT601_CODING_EQUATIONS = mxfkeys_detail::pictureCoding(0x01, 0x02, 0x01);
inline constexpr KLVKey BT709_CODING_EQUATIONS = mxfkeys_detail::pictureCoding(0x01, 0x02, 0x02);
// Colour primaries have 0x03 in byte 12. They are numbered separately, so 0x02 in byte 13 means
// BT470 here but BT709 among the coding equations.
inline constexpr KLVKey SMPTE170M_COLOUR_PRIMARIES = mxfkeys_detail::pictureCoding(0x06, 0x03, 0x01);
inline constexpr KLVKey BT470_COLOUR_PRIMARIES = mxfkeys_detail::pictureCoding(0x06, 0x03, 0x02);
inline constexpr KLVKey BT709_COLOUR_PRIMARIES = mxfkeys_detail::pictureCoding(0x06, 0x03, 0x03);
// Every label of the private-use registry.
inline constexpr KLVKeyMask MANUFACTURER_DEFINED_TRANSFER_CHARACTERISTICS =
    createKLVKeyMask(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);

// Product UIDs of the recorder family, one per drive model.
inline constexpr MXFUID PLOVENIX_MEMORY_DOCKABLE_RECORDER = createPLOVENIXProductUID(0x12, 0x01);
// The first argument separates the product groups, from 0x12 to 0x15 in this list.
inline constexpr MXFUID PLOVENIX_MEMORY_PORTABLE_RECORDER = createPLOVENIXProductUID(0x13, 0x01);
inline constexpr MXFUID PLOVENIX_MEMORY_STORAGE_UNIT = createPLOVENIXProductUID(0x14, 0x01);
// Three models share 0x15 and are told apart by the second argument, 0x01 to 0x03, so both values
// are needed to identify a drive.
inline constexpr MXFUID PLOVENIX_MEMORY_PORTABLE_DRIVE = createPLOVENIXProductUID(0x15, 0x01);
inline constexpr MXFUID PLOVENIX_MEMORY_STUDIO_DRIVE = createPLOVENIXProductUID(0x15, 0x02);
inline constexpr MXFUID PLOVENIX_MEMORY_DRIVE_UNIT = createPLOVENIXProductUID(0x15, 0x03);
