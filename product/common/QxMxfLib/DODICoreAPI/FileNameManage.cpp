/*
 * Sorts an absolute path into clip or other and keeps the clip's ID in upper case. The constructor
 * checks the first component, then the extension of the last one, and the first check that fails
 * leaves the type at other and the ID empty. m_strOrgName keeps the path as given, so only the ID
 * is independent of case. replaceDirPath rewrites the stored strings later but does not classify
 * them again.
 */
#include "FileNameManage.h"

#include <cctype>

#include "DODILogger.h"

const std::wstring FileNameManage::DIR_SEPARATOR = L"/\\";

namespace {
const wchar_t* const kLogFile = L"FileNameManage";
}

std::wstring FileNameManage::toUpper(const std::wstring& text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        if (c >= 0 && c <= 255)
            c = static_cast<wchar_t>(std::toupper(static_cast<int>(c)));
    return out;
}

bool FileNameManage::isDirectorySeparator(const wchar_t& c)
{
    return DIR_SEPARATOR.find(c) != std::wstring::npos;
}

FileNameManage::FileNameManage(FileType) : m_strOrgName(L"/"), m_strNotify(L"/"), m_fileType(FILE_TYPE_OTHER) {}

FileNameManage::FileNameManage(const std::wstring& path) : m_strOrgName(path)
{
    if (path.empty() || !isDirectorySeparator(path[0]))
        return;
    size_t next = path.find_first_of(DIR_SEPARATOR, 1);
    // A lone component such as "/Clip" ends here, before the folder check, and stays of type
    // other.
    if (next == std::wstring::npos) {
        m_strNotify = L"/" + m_strWriterName;
        return;
    }
    std::wstring folder = toUpper(path.substr(1, next - 1));
    if (folder != toUpper(L"Clip")) {
        DODILogger::WriteLog(1, DODILogger::LOG_ERROR, DODILogger::TARGET_AGENT, kLogFile, __FUNCTION__, __LINE__,
                             L"unsuppoted dirname %ls", folder.c_str());
        return;
    }
    // Only the last component counts, folders in between are ignored. "/Clip/c001.mxf" gives
    // "C001.MXF": size 8, dot at 4, 8 - 4 - 1 = 3 characters of extension, ID "C001".
    std::wstring last = toUpper(path.substr(path.find_last_of(DIR_SEPARATOR) + 1));
    size_t dot = last.rfind(L'.');
    if (dot == std::wstring::npos || last.size() - dot - 1 != 3 || last.compare(dot + 1, 3, L"MXF") != 0)
        return;
    m_fileType = FILE_TYPE_CLIP;
    m_strID = last.substr(0, dot);
}

void FileNameManage::replaceDirPath(const std::wstring& from, const std::wstring& to)
{
    DODILogger::WriteLog(1, DODILogger::LOG_DEBUG, DODILogger::TARGET_AGENT, kLogFile, __FUNCTION__, __LINE__,
                         L"Befor FileNameManage::replaceDirPath m_strOrgName=%S m_strWriterName=%S m_strID=%S "
                         L"m_strNotify=%S \n",
                         m_strOrgName.c_str(), m_strWriterName.c_str(), m_strID.c_str(), m_strNotify.c_str());
    // Replaces `from` only as a whole component followed by '/'. With from "abc" at 0, "abc/x"
    // changes, while "abcd/x" and a bare "abc" stay.
    auto swap = [&](std::wstring& s, size_t at) {
        if (s.size() >= at + from.size() + 1 && s.compare(at, from.size(), from) == 0 && s[at + from.size()] == L'/')
            s.replace(at, from.size(), to);
    };
    swap(m_strOrgName, 10);
    swap(m_strWriterName, 0);
    swap(m_strID, 0);
    DODILogger::WriteLog(1, DODILogger::LOG_DEBUG, DODILogger::TARGET_AGENT, kLogFile, __FUNCTION__, __LINE__,
                         L"After FileNameManage::replaceDirPath m_strOrgName=%S m_strWriterName=%S m_strID=%S "
                         L"m_strNotify=%S \n",
                         m_strOrgName.c_str(), m_strWriterName.c_str(), m_strID.c_str(), m_strNotify.c_str());
}
