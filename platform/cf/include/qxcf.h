// Property lists and bundles: what the system takes from CoreFoundation for its settings list and
// the bundles' information property lists, over libplist.
//
// A PropertyList owns one value tree (usually a dictionary). Files are read in XML or binary form;
// a missing, unreadable or malformed file gives an empty PropertyList, never an exception. Strings
// are UTF-8. Integers are kept as 64-bit values; a stored negative number reads back negative.
// Left out: dates and data are carried along but have no typed getters; no key paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::cf {

enum class PlistFormat { Xml, Binary };

class PropertyList {
public:
    enum class Type { None, Dictionary, Array, String, Integer, Real, Boolean, Data, Date, Other };

    PropertyList() = default;                    // empty: holds no value
    ~PropertyList();
    PropertyList(const PropertyList& other);
    PropertyList& operator=(const PropertyList& other);
    PropertyList(PropertyList&& other) noexcept;
    PropertyList& operator=(PropertyList&& other) noexcept;

    static PropertyList dictionary();            // a new empty dictionary
    static PropertyList string(const std::string& utf8);
    static PropertyList integer(int64_t value);

    // Parses XML or binary property-list bytes; empty on malformed input.
    static PropertyList parse(const std::string& bytes);
    // Reads a property-list file; empty when it is missing, unreadable or malformed.
    static PropertyList readFile(const std::string& path);

    // Serialises the value; "" when empty.
    std::string serialize(PlistFormat format = PlistFormat::Xml) const;
    // Writes the file through a temporary file and a rename, so readers never see half a list.
    // The folder must exist. Returns false (errno set) on failure or when empty.
    bool writeFile(const std::string& path, PlistFormat format = PlistFormat::Xml) const;

    bool empty() const { return m_node == nullptr; }
    Type type() const;
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Dictionary access: on a value that is not a dictionary every getter reports absent and every
    // setter returns false. A key whose value has another type reads as absent.
    bool has(const std::string& key) const;
    Type typeOf(const std::string& key) const;
    std::vector<std::string> keys() const;
    std::optional<std::string> getString(const std::string& key) const;
    std::optional<int64_t> getInteger(const std::string& key) const;
    std::optional<double> getReal(const std::string& key) const;
    std::optional<bool> getBool(const std::string& key) const;
    PropertyList get(const std::string& key) const;           // a copy of the value; empty if absent

    bool setString(const std::string& key, const std::string& utf8);
    bool setInteger(const std::string& key, int64_t value);
    bool setReal(const std::string& key, double value);
    bool setBool(const std::string& key, bool value);
    bool set(const std::string& key, const PropertyList& value);  // stores a copy
    bool remove(const std::string& key);                        // false when absent

    // Scalar access to the value itself.
    std::optional<std::string> asString() const;
    std::optional<int64_t> asInteger() const;

private:
    explicit PropertyList(void* node) : m_node(node) {}
    void* m_node = nullptr;  // plist_t, owned
};

// A bundle folder ("X.app", "X.fs", ...): its information property list is Contents/Info.plist.
class Bundle {
public:
    // Opens the bundle at `path` (a folder). Empty when the folder does not exist. A bundle without
    // a readable Info.plist opens with an empty information dictionary, as a bundle does.
    static std::optional<Bundle> open(const std::string& path);

    const std::string& path() const { return m_path; }
    std::string contentsPath() const { return m_path + "/Contents"; }
    std::string infoPlistPath() const { return contentsPath() + "/Info.plist"; }
    std::string resourcesPath() const { return contentsPath() + "/Resources"; }

    // The information dictionary as read when the bundle was opened.
    const PropertyList& infoDictionary() const { return m_info; }
    std::optional<std::string> infoString(const std::string& key) const { return m_info.getString(key); }

private:
    std::string m_path;
    PropertyList m_info;
};

} // namespace qx::cf
