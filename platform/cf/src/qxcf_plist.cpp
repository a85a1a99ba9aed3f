/*
 * Implements PropertyList as the owner of one libplist tree, with a null node standing for the
 * empty list. Reading goes from readFile through parse to the tree, and writing goes from
 * serialize through a temporary file to the final name. The getters look a node up in the
 * dictionary and pass on its value only when the type matches. Nodes found by lookup still belong
 * to the tree, so they are copied before they leave the object and are never freed on their own.
 */
#include "qxcf.h"

#include <plist/plist.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::cf {

namespace {

// Property lists of this system are small; anything larger is not one of them.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

// The header keeps the node as void*, so code that includes it needs no libplist header.
plist_t node(void* p) { return static_cast<plist_t>(p); }

// None is returned only for a null node, and has() relies on that: a node of a kind not listed
// here becomes Other and still counts as present.
PropertyList::Type typeOfNode(plist_t n)
{
    if (!n)
        return PropertyList::Type::None;
    switch (plist_get_node_type(n)) {
    case PLIST_DICT: return PropertyList::Type::Dictionary;
    case PLIST_ARRAY: return PropertyList::Type::Array;
    case PLIST_STRING: return PropertyList::Type::String;
    case PLIST_UINT: return PropertyList::Type::Integer;
    case PLIST_REAL: return PropertyList::Type::Real;
    case PLIST_BOOLEAN: return PropertyList::Type::Boolean;
    case PLIST_DATA: return PropertyList::Type::Data;
    case PLIST_DATE: return PropertyList::Type::Date;
    default: return PropertyList::Type::Other;
    }
}

// A null node or another type gives nullopt, while a string node without text gives "". The
// library hands out an allocated copy of the text, which is freed here once it is in the
// std::string.
std::optional<std::string> stringOf(plist_t n)
{
    if (!n || plist_get_node_type(n) != PLIST_STRING)
        return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(n, &value);
    if (!value)
        return std::string();
    std::string s(value);
    std::free(value);
    return s;
}

std::optional<int64_t> integerOf(plist_t n)
{
    if (!n || plist_get_node_type(n) != PLIST_UINT)
        return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(n, &value);
    // For example, -5 is held as 18446744073709551611 and the cast turns it back into -5. An
    // unsigned value above INT64_MAX therefore reads as negative too.
    return static_cast<int64_t>(value);  // stored two's complement for negative numbers
}

} // namespace

PropertyList::~PropertyList()
{
    if (m_node)
        plist_free(node(m_node));
}

// Copies the whole tree, so two lists never share a node and each destructor frees its own.
PropertyList::PropertyList(const PropertyList& other)
    : m_node(other.m_node ? plist_copy(node(other.m_node)) : nullptr)
{
}

PropertyList& PropertyList::operator=(const PropertyList& other)
{
    if (this != &other) {
        // The copy is made before the swap, and the old tree is freed when `copy` goes out of
        // scope.
        PropertyList copy(other);
        std::swap(m_node, copy.m_node);
    }
    return *this;
}

PropertyList::PropertyList(PropertyList&& other) noexcept : m_node(other.m_node) { other.m_node = nullptr; }

PropertyList& PropertyList::operator=(PropertyList&& other) noexcept
{
    // The old tree moves into `other` and is freed with it, so after this assignment `other` need
    // not be empty, unlike after the move constructor.
    std::swap(m_node, other.m_node);
    return *this;
}

PropertyList PropertyList::dictionary() { return PropertyList(plist_new_dict()); }
PropertyList PropertyList::string(const std::string& utf8) { return PropertyList(plist_new_string(utf8.c_str())); }
PropertyList PropertyList::integer(int64_t value) { return PropertyList(plist_new_uint(static_cast<uint64_t>(value))); }

PropertyList PropertyList::parse(const std::string& bytes)
{
    // The library takes a 32-bit length; a larger size would be cut by the cast below.
    if (bytes.empty() || bytes.size() > UINT32_MAX)
        return PropertyList();
    // Stays null when the library cannot parse the bytes, which makes the result the empty list.
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    return PropertyList(root);
}

PropertyList PropertyList::readFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return PropertyList();
    struct stat st;
    // A folder can be opened for reading, so the type is checked on the open descriptor. A file of
    // exactly 16777216 bytes is still accepted.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        ::close(fd);
        return PropertyList();
    }
    std::string bytes;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // The limit is checked again for every chunk because the file may grow after fstat. Only n
        // == 0, the end of the file, leads to parse; a read error or too many bytes gives the
        // empty list, not a partial one.
        if (n <= 0 || bytes.size() + size_t(n) > size_t(kMaxFileSize)) {
            ::close(fd);
            return n == 0 ? parse(bytes) : PropertyList();
        }
        bytes.append(chunk, size_t(n));
    }
}

std::string PropertyList::serialize(PlistFormat format) const
{
    if (!m_node)
        return std::string();
    char* data = nullptr;
    uint32_t length = 0;
    std::string out;
    if (format == PlistFormat::Xml) {
        plist_to_xml(node(m_node), &data, &length);
        if (data)
            out.assign(data, length);
        plist_to_xml_free(data);
    } else {
        plist_to_bin(node(m_node), &data, &length);
        if (data)
            out.assign(data, length);
        plist_to_bin_free(data);
    }
    return out;
}

// Until the rename succeeds, a file already at `path` keeps its old content. On the failure paths
// after mkstemp the temporary file is removed.
bool PropertyList::writeFile(const std::string& path, PlistFormat format) const
{
    std::string bytes = serialize(format);
    // Covers the empty list and a failed serialisation alike, before any file is created.
    if (bytes.empty()) {
        errno = EINVAL;
        return false;
    }
    // The temporary file lies in the same folder as the target because rename cannot cross file
    // systems. mkstemp replaces the six X in place, so `tmp` then holds the real name.
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close and unlink may change errno, and the caller is to see the error of the write.
            int saved = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            errno = saved;
            return false;
        }
        // write may take fewer bytes than asked, so the next round goes on from `done`.
        done += static_cast<size_t>(n);
    }
    // A settings list is read by every program: readable by all, like the lists it stands for.
    ::fchmod(fd, 0644);
    // close comes first since it can report a late write error; in that case the rename is skipped
    // and the old file stays.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    return true;
}

PropertyList::Type PropertyList::type() const { return typeOfNode(node(m_node)); }

bool PropertyList::has(const std::string& key) const { return typeOf(key) != Type::None; }

PropertyList::Type PropertyList::typeOf(const std::string& key) const
{
    if (!isDictionary())
        return Type::None;
    return typeOfNode(plist_dict_get_item(node(m_node), key.c_str()));
}

// Returns the keys of this dictionary only, not those of dictionaries nested in it.
std::vector<std::string> PropertyList::keys() const
{
    std::vector<std::string> out;
    if (!isDictionary())
        return out;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node(m_node), &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node(m_node), it, &key, &value);
        // A null key marks the end. The key is an allocated copy to be freed here, while the value
        // still belongs to the dictionary.
        if (!key)
            break;
        out.emplace_back(key);
        std::free(key);
    }
    std::free(it);
    return out;
}

std::optional<std::string> PropertyList::getString(const std::string& key) const
{
    if (!isDictionary())
        return std::nullopt;
    return stringOf(plist_dict_get_item(node(m_node), key.c_str()));
}

std::optional<int64_t> PropertyList::getInteger(const std::string& key) const
{
    if (!isDictionary())
        return std::nullopt;
    return integerOf(plist_dict_get_item(node(m_node), key.c_str()));
}

std::optional<double> PropertyList::getReal(const std::string& key) const
{
    if (!isDictionary())
        return std::nullopt;
    plist_t n = plist_dict_get_item(node(m_node), key.c_str());
    // No conversion between number types: an integer node reads as absent here, just as a real
    // does in getInteger.
    if (!n || plist_get_node_type(n) != PLIST_REAL)
        return std::nullopt;
    double value = 0;
    plist_get_real_val(n, &value);
    return value;
}

std::optional<bool> PropertyList::getBool(const std::string& key) const
{
    if (!isDictionary())
        return std::nullopt;
    plist_t n = plist_dict_get_item(node(m_node), key.c_str());
    if (!n || plist_get_node_type(n) != PLIST_BOOLEAN)
        return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(n, &value);
    return value != 0;
}

// The copy stays valid after this list is changed or destroyed, and changes to it do not reach
// this list.
PropertyList PropertyList::get(const std::string& key) const
{
    if (!isDictionary())
        return PropertyList();
    plist_t n = plist_dict_get_item(node(m_node), key.c_str());
    return PropertyList(n ? plist_copy(n) : nullptr);
}

bool PropertyList::setString(const std::string& key, const std::string& utf8)
{
    if (!isDictionary())
        return false;
    // The dictionary takes over the new node, so it is not freed here. An existing value under the
    // key is replaced, whatever its type.
    plist_dict_set_item(node(m_node), key.c_str(), plist_new_string(utf8.c_str()));
    return true;
}

bool PropertyList::setInteger(const std::string& key, int64_t value)
{
    if (!isDictionary())
        return false;
    // Negative values are stored as their 64-bit two's complement, the form integerOf turns back.
    plist_dict_set_item(node(m_node), key.c_str(), plist_new_uint(static_cast<uint64_t>(value)));
    return true;
}

bool PropertyList::setReal(const std::string& key, double value)
{
    if (!isDictionary())
        return false;
    plist_dict_set_item(node(m_node), key.c_str(), plist_new_real(value));
    return true;
}

bool PropertyList::setBool(const std::string& key, bool value)
{
    if (!isDictionary())
        return false;
    plist_dict_set_item(node(m_node), key.c_str(), plist_new_bool(value ? 1 : 0));
    return true;
}

bool PropertyList::set(const std::string& key, const PropertyList& value)
{
    // An empty list has no node to store, so it is refused and the key keeps its old value.
    if (!isDictionary() || value.empty())
        return false;
    plist_dict_set_item(node(m_node), key.c_str(), plist_copy(node(value.m_node)));
    return true;
}

bool PropertyList::remove(const std::string& key)
{
    // Also covers a list that is not a dictionary, for which has() is false.
    if (!has(key))
        return false;
    plist_dict_remove_item(node(m_node), key.c_str());
    return true;
}

std::optional<std::string> PropertyList::asString() const { return stringOf(node(m_node)); }
std::optional<int64_t> PropertyList::asInteger() const { return integerOf(node(m_node)); }

} // namespace qx::cf
