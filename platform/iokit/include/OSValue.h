// A registry property value: dictionary, array, string, number, boolean or data.
//
// Stands in for the platform's OSDictionary, OSArray, OSString, OSNumber, OSBoolean and OSData as
// a value type: copies share their immutable contents. A number keeps its width in bits (8, 16,
// 32 or 64), as the registry shows it; equality compares kind and value (numbers by value only).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class OSValue {
public:
    enum class Kind { None, Dictionary, Array, String, Number, Boolean, Data };
    using Dictionary = std::map<std::string, OSValue>;
    using Array = std::vector<OSValue>;

    OSValue() = default; // Kind::None: no value

    static OSValue string(std::string s);
    static OSValue number(uint64_t value, unsigned bits = 32);
    static OSValue boolean(bool b);
    static OSValue data(std::vector<uint8_t> bytes);
    static OSValue data(const void* bytes, size_t length);
    static OSValue array(Array items);
    static OSValue dictionary(Dictionary entries);

    Kind kind() const { return kind_; }
    bool isNone() const { return kind_ == Kind::None; }

    // Each accessor gives null / nullopt when the value is of another kind.
    const std::string* getString() const;
    std::optional<uint64_t> getNumber() const;
    unsigned numberBits() const { return kind_ == Kind::Number ? bits_ : 0; }
    std::optional<bool> getBoolean() const;
    const std::vector<uint8_t>* getData() const;
    const Array* getArray() const;
    const Dictionary* getDictionary() const;
    // The entry `key` of a dictionary, or null.
    const OSValue* get(const std::string& key) const;

    bool operator==(const OSValue& o) const;
    bool operator!=(const OSValue& o) const { return !(*this == o); }

    // A short readable form for logs and test messages.
    std::string describe() const;

    // A byte form for the kernel host's control socket: one tag byte per value ('D' dictionary,
    // 'A' array, 'S' string, 'N' number, 'B' boolean, 'X' data), little-endian 32-bit counts and
    // lengths, numbers as their width in bits (8, 16, 32, 64) and 8 bytes of value.
    // Empty when the value, or anything in it, is of Kind::None.
    std::vector<uint8_t> encode() const;
    // The value `bytes` encode, all of them used; nullopt with a reason in *error for anything
    // malformed (truncated, unknown tag, nesting deeper than kMaxDepth, trailing bytes, a
    // value of Kind::None, a key given twice).
    static std::optional<OSValue> decode(const uint8_t* bytes, size_t length, std::string* error = nullptr);
    static constexpr int kMaxDepth = 32;

private:
    Kind kind_ = Kind::None;
    std::string string_;
    uint64_t number_ = 0;
    unsigned bits_ = 0;
    std::vector<uint8_t> data_;
    std::shared_ptr<const Array> array_;
    std::shared_ptr<const Dictionary> dict_;
};

using OSValueDictionary = OSValue::Dictionary;
using OSValueArray = OSValue::Array;
