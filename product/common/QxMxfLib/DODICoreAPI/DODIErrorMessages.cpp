/*
 * Turns numeric error codes into fixed English wide-character texts. Two constant arrays, one with
 * full messages and one with a smaller set of reasons, are copied into maps keyed by code when the
 * program's static objects are initialized. After that the lookup functions only read the maps, so
 * concurrent calls need no lock. The two lookups treat an unknown code differently: one falls back
 * to a fixed text, the other returns null, which its callers have to check for.
 */
#include "DODIErrorMessages.h"

#include <map>

namespace VFAMCORE {

namespace {

// One row of either table. The text has to be a string literal or otherwise outlive the program's
// use of the maps, because only the pointer is copied into them and handed on to callers.
struct ErrorItem {
    long code;
    const wchar_t* text;
};

// From -1000 to -1512 the hundreds give the operation and the last two digits mostly the item:
// -1308 is a read error (13) on video essence (08), -1408 a write error on the same item. The
// lookup knows nothing of this scheme, so a gap such as -1103 does not fall back to the general
// -1100. Row order has no effect on the result.
const ErrorItem kMessages[] = {
    {0, L""},
    {-1, L"Internal SDK error."},
    {-2, L"Unexpected error. Unrecognized internal error."},
    {-3, L"General error."},
    {-4, L"API call was passed an invalid handle."},
    {-5, L"API call was passed some other invalid parameter."},
    {-6, L"API call was not supported on the supplied handle."},
    {-7, L"API call was called while another operation was in progress on the supplied handle."},
    {-8, L"API call was denied because volume is corrupt"},
    {-9, L"API call was passed a invalid filename"},
    {-1000, L"Input/output error."},
    {-1001, L"Input/output error: INDEX.XML"},
    {-1002, L"Input/output error: DISCMETA.XML"},
    {-1006, L"Input/output error: non-real time metadata"},
    {-1007, L"Input/output error: picture pointer"},
    {-1008, L"Input/output error: video"},
    {-1009, L"Input/output error: audio"},
    {-1010, L"Input/output error: substream"},
    {-1011, L"Input/output error: real time metadata"},
    {-1012, L"Input/output error: playlist"},
    {-1099, L"API call was denied because IO retry over"},
    {-1100, L"File open error."},
    {-1101, L"INDEX.XML file open error."},
    {-1102, L"DISCMETA.XML file open error."},
    {-1106, L"Non-real time metadata file open error."},
    {-1107, L"Picture Pointer file open error."},
    {-1108, L"Video essence file open error."},
    {-1109, L"Audio essence file open error."},
    {-1110, L"Proxy file open error."},
    {-1111, L"Real time metadata file open error."},
    {-1112, L"PlayList file open error."},
    {-1200, L"File close error."},
    {-1201, L"INDEX.XML file close error."},
    {-1202, L"DISCMETA.XML file close error."},
    {-1206, L"Non-real time metadata file close error."},
    {-1207, L"Picture Pointer file close error."},
    {-1208, L"Video essence file close error."},
    {-1209, L"Audio essence file close error."},
    {-1210, L"Proxy file close error."},
    {-1211, L"Real time metadata file close error."},
    {-1212, L"PlayList file close error."},
    {-1300, L"File read error."},
    {-1301, L"INDEX.XML file read error."},
    {-1302, L"DISCMETA.XML file read error."},
    {-1306, L"Non-real time metadata file read error."},
    {-1307, L"Picture pointer file read error."},
    {-1308, L"Video essence file read error."},
    {-1309, L"Audio essence file read error."},
    {-1310, L"Proxy file read error."},
    {-1311, L"Real time metadata file read error."},
    {-1312, L"PlayList file read error."},
    {-1400, L"File write error."},
    {-1401, L"INDEX.XML file write error."},
    {-1402, L"DISCMETA.XML file write error."},
    {-1406, L"Non-real time metadata file write error."},
    {-1407, L"Picture Pointer file write error."},
    {-1408, L"Video essence file write error."},
    {-1409, L"Audio essence file write error."},
    {-1410, L"Proxy file write error."},
    {-1411, L"Real time metadata file write error."},
    {-1412, L"PlayList file write error."},
    {-1500, L"File seek error."},
    {-1501, L"INDEX.XML file seek error."},
    {-1502, L"DISCMETA.XML file seek error."},
    {-1506, L"Non-real time metadata file seek error."},
    {-1507, L"Picture Pointer file seek error."},
    {-1508, L"Video essence file seek error."},
    {-1509, L"Audio essence file seek error."},
    {-1510, L"Proxy file seek error."},
    {-1511, L"Real time metadata file seek error."},
    {-1512, L"PlayList file seek error."},
    {-2000, L"error in data content"},
    {-2001, L"INDEX.XML content error."},
    {-2002, L"error in DISCMETA.XML content"},
    {-2006, L"Non-real time metadata content error."},
    {-2007, L"Picture Pointer content error."},
    {-2008, L"error in video content"},
    {-2009, L"error in audio content"},
    {-2010, L"error in substream content"},
    {-2011, L"error in real time metadata content"},
    {-2012, L"error in playlist content"},
    {-2013, L"error in Smi content"},
    {-2014, L"error in VadezUdafile content"},
    {-2015, L"AV file data error"},
    {-3001, L"Volume is already created"},
    {-3002, L"Disc Corrupted"},
    {-3003, L"No free space on the disc"},
    {-3004, L"Drive is busy"},
    {-3005, L"API call is invalid operation"},
    {-3006, L"File system driver error"},
    {-3007, L"Unsupported Files"},
    {-3008, L"File is already existed"},
    {-3009, L"Meta file parse error"},
    {-3010, L"file sharing violation"},
    {-3011, L"Invalid file access"},
    {-3012, L"Media write protected"},
    {-3101, L"File System driver's command error"},
    {-3201, L"CreateDirectory error"},
    {-3202, L"MoveFile error"},
    {-3203, L"DeleteFile error"},
    {-3204, L"RemoveDirectory error"},
    {-3205, L"SetFileAttributes error"},
    {-3206, L"SetFilePointer error"},
    {-3207, L"GetFileSize error"},
    {-3208, L"SetEndOfFile error"},
    {-9999, L"Not implemented."},
    {1000, L"No object found in searching."},
};

// Reasons appended to the operation-history lines.
const ErrorItem kReasons[] = {
    {-3002, L"The volume is corrupted."},
    {-3003, L"The disc has no space to write."},
    {-3005, L"The operation is illegal."},
    {-3007, L"The file is unsupported."},
    {-3008, L"The filename already exists."},
    {-3010, L"File sharing violation error occurred."},
    {-3012, L"The disc is write-protected."},
    {1000, L"The file is not found."},
};

// Takes the array by reference so that N is deduced from it and the loop covers exactly its rows.
// A new row therefore needs no count updated elsewhere; a plain pointer would lose the length.
template <size_t N>
std::map<long, const wchar_t*> build(const ErrorItem (&items)[N])
{
    std::map<long, const wchar_t*> table;
    // emplace leaves an existing key alone, so if a code were listed twice the first row would win
    // and the later one would be dropped silently.
    for (const ErrorItem& item : items)
        table.emplace(item.code, item.text);
    return table;
}

// Filled by code that runs at start-up, after the constant arrays above. The order relative to
// static objects in other source files is not fixed, so their constructors must not rely on these
// lookups.
const std::map<long, const wchar_t*> g_messages = build(kMessages);
const std::map<long, const wchar_t*> g_reasons = build(kReasons);

} // namespace

// The returned pointer is never null and refers to static text, which the caller must not free.
// Code 0 has its own row and so does not get the fallback.
const wchar_t* errorMessage(long code)
{
    auto it = g_messages.find(code);
    // For example, -3004 gives "Drive is busy", while -3013 has no row and gives the fallback.
    return it == g_messages.end() ? L"not defined error" : it->second;
}

// Having a message does not imply having a reason: -3002 has both, with different wording, but
// -3004 yields null here. Test the result before appending it to a string.
const wchar_t* errorReason(long code)
{
    auto it = g_reasons.find(code);
    return it == g_reasons.end() ? nullptr : it->second;
}

// Counts distinct codes in the message map, including the rows for 0 and 1000; the reasons are not
// included.
size_t errorMessageCount()
{
    return g_messages.size();
}

} // namespace VFAMCORE
