#include "OSValue.h"

#include <cstdio>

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
    v.bits_ = (bits == 8 || bits == 16 || bits == 32) ? bits : 64;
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
        return number_ == o.number_;
    case Kind::Data:
        return data_ == o.data_;
    case Kind::Array:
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
