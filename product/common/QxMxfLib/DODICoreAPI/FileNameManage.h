// A path given to an open, taken apart: does it name a clip's virtual MXF file?
#pragma once

#include <string>

class FileNameManage {
public:
    enum FileType { FILE_TYPE_OTHER = 0, FILE_TYPE_CLIP = 2 };
    static const std::wstring DIR_SEPARATOR; // "/" and "\\"

    explicit FileNameManage(const std::wstring& path);
    // The root's name ("/"), whatever the type.
    explicit FileNameManage(FileType);

    // Every character through the C library's toupper; characters above 255 stay as they are.
    static std::wstring toUpper(const std::wstring& text);
    static bool isDirectorySeparator(const wchar_t& c);
    static std::wstring replace(const std::wstring& text) { return text; }
    void replaceDirPath(const std::wstring& from, const std::wstring& to);

    FileType fileType() const { return m_fileType; }

    std::wstring m_strOrgName;
    std::wstring m_strWriterName;
    std::wstring m_strID;
    std::wstring m_strNotify;

private:
    FileType m_fileType = FILE_TYPE_OTHER;
};
