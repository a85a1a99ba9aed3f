/*
 * Builds, compares, prints and serialises a tagged value whose kind decides which member holds its
 * content. The factories set the kind together with that member, and the getters answer null or
 * nullopt when asked for another kind. Encoding first searches the whole tree for empty values,
 * then writes a tag and a little-endian payload for each node. Decoding runs a bounds-checked
 * Reader over the bytes and rebuilds the tree through the same factories, so both directions must
 * change together.
 */
#include "OSValue.h"

#include <cstdio>
#include <cstring>

OSValue OSValue::string(std::string s)
{
    OSValue v;
    v.kind_ = Kind::String;
    v.string_ = std::move(s);
    return v;
}

OSValue OSValue::number(uint64_t value, unsigned bits)
{
    OSValue v;
    v.kind_ = Kind::Number;
    // A width other than 8, 16 or 32 becomes 64, so 12 is stored as a 64-bit number.
    v.bits_ = (bits == 8 || bits == 16 || bits == 32) ? bits : 64;
    // Bits above the width are dropped: 0x1ff with 8 bits becomes 0xff. Width 64 skips the mask
    // because shifting a 64-bit value by 64 is undefined.
    v.number_ = v.bits_ == 64 ? value : value & ((uint64_t(1) << v.bits_) - 1);
    return v;
}

OSValue OSValue::boolean(bool b)
{
    OSValue v;
    v.kind_ = Kind::Boolean;
    v.number_ = b ? 1 : 0;
    return v;
}

OSValue OSValue::data(std::vector<uint8_t> bytes)
{
    OSValue v;
    v.kind_ = Kind::Data;
    v.data_ = std::move(bytes);
    return v;
}

OSValue OSValue::data(const void* bytes, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    return data(std::vector<uint8_t>(p, p + length));
}

OSValue OSValue::array(Array items)
{
    OSValue v;
    v.kind_ = Kind::Array;
    // Copies of the value share this one array. That works because it is const: nobody can change
    // it under another holder.
    v.array_ = std::make_shared<const Array>(std::move(items));
    return v;
}

OSValue OSValue::dictionary(Dictionary entries)
{
    OSValue v;
    v.kind_ = Kind::Dictionary;
    v.dict_ = std::make_shared<const Dictionary>(std::move(entries));
    return v;
}

const std::string* OSValue::getString() const
{
    // The pointer leads into this value, so it must not be used after the value is destroyed or
    // assigned to.
    return kind_ == Kind::String ? &string_ : nullptr;
}

std::optional<uint64_t> OSValue::getNumber() const
{
    if (kind_ != Kind::Number)
        return std::nullopt;
    return number_;
}

std::optional<bool> OSValue::getBoolean() const
{
    if (kind_ != Kind::Boolean)
        return std::nullopt;
    return number_ != 0;
}

const std::vector<uint8_t>* OSValue::getData() const
{
    return kind_ == Kind::Data ? &data_ : nullptr;
}

const OSValue::Array* OSValue::getArray() const
{
    return kind_ == Kind::Array ? array_.get() : nullptr;
}

const OSValue::Dictionary* OSValue::getDictionary() const
{
    return kind_ == Kind::Dictionary ? dict_.get() : nullptr;
}

const OSValue* OSValue::get(const std::string& key) const
{
    // Asking a value that is not a dictionary gives null, the same answer as a missing key.
    if (kind_ != Kind::Dictionary)
        return nullptr;
    auto it = dict_->find(key);
    return it == dict_->end() ? nullptr : &it->second;
}

bool OSValue::operator==(const OSValue& o) const
{
    if (kind_ != o.kind_)
        return false;
    switch (kind_) {
    case Kind::None:
        return true;
    case Kind::String:
        return string_ == o.string_;
    case Kind::Number:
    case Kind::Boolean:
        // The width is left out of the comparison, so 7 in 8 bits equals 7 in 64 bits. A boolean
        // never equals a number here, since the kinds were compared first.
        return number_ == o.number_;
    case Kind::Data:
        return data_ == o.data_;
    case Kind::Array:
        // Dereferencing compares the contents, so two arrays built separately are equal when their
        // elements are. Comparing the pointers would only find shared copies.
        return *array_ == *o.array_;
    case Kind::Dictionary:
        return *dict_ == *o.dict_;
    }
    return false;
}

std::string OSValue::describe() const
{
    switch (kind_) {
    case Kind::None:
        return "(none)";
    case Kind::String:
        return "\"" + string_ + "\"";
    case Kind::Number:
        return std::to_string(number_);
    case Kind::Boolean:
        return number_ ? "Yes" : "No";
    case Kind::Data: {
        std::string s = "<";
        // Room for two hex digits and the terminating zero; the bytes 1 and 2 print as <0102>.
        char b[4];
        for (uint8_t c : data_) {
            std::snprintf(b, sizeof b, "%02x", c);
            s += b;
        }
        return s + ">";
    }
    case Kind::Array: {
        std::string s = "(";
        for (size_t i = 0; i < array_->size(); ++i)
            s += (i ? ", " : "") + (*array_)[i].describe();
        return s + ")";
    }
    case Kind::Dictionary: {
        std::string s = "{";
        bool first = true;
        for (const auto& [k, v] : *dict_) {
            s += (first ? "\"" : ", \"") + k + "\"=" + v.describe();
            first = false;
        }
        return s + "}";
    }
    }
    return "";
}

namespace {

// Appends the low byte first, whatever the host's byte order: 258 is written as 02 01 00 00.
// Reader::u32 is the counterpart.
void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Appends one value to out, calling itself for the elements of containers. Lengths and counts
// precede their content, so the string ab becomes S, 02 00 00 00, a, b. Dictionary keys are
// written as a length and bytes without a tag, because they can only be strings.
void encodeInto(const OSValue& v, std::vector<uint8_t>& out)
{
    switch (v.kind()) {
    case OSValue::Kind::None:
        break; // refused by encode()
    case OSValue::Kind::Dictionary:
        out.push_back('D');
        putU32(out, static_cast<uint32_t>(v.getDictionary()->size()));
        for (const auto& [k, e] : *v.getDictionary()) {
            putU32(out, static_cast<uint32_t>(k.size()));
            out.insert(out.end(), k.begin(), k.end());
            encodeInto(e, out);
        }
        break;
    case OSValue::Kind::Array:
        out.push_back('A');
        putU32(out, static_cast<uint32_t>(v.getArray()->size()));
        for (const OSValue& e : *v.getArray())
            encodeInto(e, out);
        break;
    case OSValue::Kind::String:
        out.push_back('S');
        putU32(out, static_cast<uint32_t>(v.getString()->size()));
        out.insert(out.end(), v.getString()->begin(), v.getString()->end());
        break;
    case OSValue::Kind::Number: {
        out.push_back('N');
        // The width goes in its own byte and the number then takes eight bytes at every width. An
        // 8-bit 7 is N, 08, 07 and seven zero bytes.
        out.push_back(static_cast<uint8_t>(v.numberBits()));
        const uint64_t n = *v.getNumber();
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        break;
    }
    case OSValue::Kind::Boolean:
        out.push_back('B');
        out.push_back(*v.getBoolean() ? 1 : 0);
        break;
    case OSValue::Kind::Data:
        out.push_back('X');
        putU32(out, static_cast<uint32_t>(v.getData()->size()));
        out.insert(out.end(), v.getData()->begin(), v.getData()->end());
        break;
    }
}

// A cursor over the input: p is the next byte and left is how many remain. Each read checks left
// before it touches p and moves both together. A false result means that error has been set, and
// callers pass it straight up.
struct Reader {
    const uint8_t* p;
    size_t left;
    std::string error;

    bool fail(const char* why)
    {
        // Only the first reason is kept, as that is the one nearest to the broken byte.
        if (error.empty())
            error = why;
        return false;
    }
    bool u8(uint8_t& v)
    {
        if (left < 1)
            return fail("truncated");
        v = *p++;
        --left;
        return true;
    }
    bool u32(uint32_t& v)
    {
        if (left < 4)
            return fail("truncated");
        // Each byte is widened before the shift, since a byte promoted to int could be shifted
        // into the sign bit.
        v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        left -= 4;
        return true;
    }
    bool bytes(uint32_t n, std::string& s)
    {
        if (left < n)
            return fail("truncated");
        s.assign(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return true;
    }
    // A count of elements that each take at least one byte cannot exceed what is left.
    bool count(uint32_t& n)
    {
        if (!u32(n))
            return false;
        return n <= left || fail("count larger than the input");
    }
    // Reads one tagged value at p, with everything nested in it. out is assigned only once the
    // value is complete, so a failure leaves it as it was.
    bool value(OSValue& out, int depth)
    {
        // The outermost value has depth 0, so kMaxDepth levels may lie below it. The limit keeps
        // crafted or damaged nesting from exhausting the stack through recursion.
        if (depth > OSValue::kMaxDepth)
            return fail("nested too deeply");
        uint8_t tag;
        if (!u8(tag))
            return false;
        switch (tag) {
        case 'D': {
            uint32_t n;
            if (!count(n))
                return false;
            OSValue::Dictionary d;
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t kl;
                std::string key;
                OSValue e;
                if (!u32(kl) || !bytes(kl, key) || !value(e, depth + 1))
                    return false;
                // emplace keeps the first entry and reports the second, so a repeated key makes
                // the input fail instead of one of its values being silently lost.
                if (!d.emplace(std::move(key), std::move(e)).second)
                    return fail("a key given twice");
            }
            out = OSValue::dictionary(std::move(d));
            return true;
        }
        case 'A': {
            uint32_t n;
            if (!count(n))
                return false;
            OSValue::Array a;
            // count() has already held n to the bytes left, so a few bytes claiming a million
            // elements fail before they can cause a large allocation.
            a.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                OSValue e;
                if (!value(e, depth + 1))
                    return false;
                a.push_back(std::move(e));
            }
            out = OSValue::array(std::move(a));
            return true;
        }
        case 'S': {
            uint32_t n;
            std::string s;
            if (!u32(n) || !bytes(n, s))
                return false;
            out = OSValue::string(std::move(s));
            return true;
        }
        case 'N': {
            uint8_t bits;
            if (!u8(bits))
                return false;
            if (bits != 8 && bits != 16 && bits != 32 && bits != 64)
                return fail("bad number width");
            if (left < 8)
                return fail("truncated");
            uint64_t n = 0;
            for (int i = 0; i < 8; ++i)
                n |= uint64_t(p[i]) << (8 * i);
            p += 8;
            left -= 8;
            // A width of 8 with the value 256 is refused here; number() would mask it to 0 without
            // a word. The test on 64 comes first to avoid an undefined shift.
            if (bits < 64 && (n >> bits))
                return fail("number wider than its width");
            out = OSValue::number(n, bits);
            return true;
        }
        case 'B': {
            uint8_t b;
            if (!u8(b))
                return false;
            // Only 0 and 1 are accepted, the two bytes that encodeInto writes.
            if (b > 1)
                return fail("bad boolean");
            out = OSValue::boolean(b != 0);
            return true;
        }
        case 'X': {
            uint32_t n;
            std::string s;
            if (!u32(n) || !bytes(n, s))
                return false;
            out = OSValue::data(s.data(), s.size());
            return true;
        }
        default:
            return fail("unknown tag");
        }
    }
};

// Looks for an empty value at any depth. The container getters return null for other kinds, so at
// most one of the two loops runs and a scalar falls through to false.
bool hasNone(const OSValue& v)
{
    if (v.isNone())
        return true;
    if (const auto* d = v.getDictionary())
        for (const auto& [k, e] : *d)
            if (hasNone(e))
                return true;
    if (const auto* a = v.getArray())
        for (const auto& e : *a)
            if (hasNone(e))
                return true;
    return false;
}

} // namespace

std::vector<uint8_t> OSValue::encode() const
{
    std::vector<uint8_t> out;
    // An empty result means refusal: every value that can be encoded yields at least its tag byte.
    // The check comes before any writing, so no partial encoding is returned.
    if (!hasNone(*this))
        encodeInto(*this, out);
    return out;
}

std::optional<OSValue> OSValue::decode(const uint8_t* bytes, size_t length, std::string* error)
{
    // A null pointer is treated as length 0, which then fails as truncated without being read.
    Reader r{bytes, bytes ? length : 0, {}};
    OSValue v;
    bool ok = r.value(v, 0);
    // The input must be exactly one value. Bytes after it are an error even though the value
    // itself was read correctly.
    if (ok && r.left)
        ok = r.fail("trailing bytes");
    if (!ok) {
        if (error)
            *error = r.error;
        return std::nullopt;
    }
    return v;
}
