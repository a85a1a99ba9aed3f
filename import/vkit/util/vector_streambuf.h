// Reading a byte vector in place through a std::istream.
#pragma once

#include <istream>
#include <streambuf>
#include <vector>

namespace util {

// Read area = the whole vector (none for an empty vector); cannot be written or refilled.
class vector_streambuf : public std::streambuf {
public:
    // Keeps pointers into the vector, which must outlive this buffer and not reallocate meanwhile.
    explicit vector_streambuf(const std::vector<unsigned char>& bytes)
    {
        if (!bytes.empty()) {
            char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
            setg(begin, begin, begin + bytes.size());
        }
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        // An empty vector left no read area, so even a seek to 0 fails.
        if (eback() == nullptr)
            return pos_type(off_type(-1));
        off_type base = 0;
        if (dir == std::ios_base::cur)
            base = gptr() - eback();
        else if (dir == std::ios_base::end)
            base = egptr() - eback();
        // With 10 bytes, an offset of -4 from the end gives target 6.
        return moveTo(base + off);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode) override
    {
        if (eback() == nullptr)
            return pos_type(off_type(-1));
        return moveTo(off_type(pos));
    }

private:
    pos_type moveTo(off_type target)
    {
        // A target equal to the size is allowed: the next read there finds end of file.
        if (target < 0 || target > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
};

class vector_istream : public std::istream {
public:
    explicit vector_istream(const std::vector<unsigned char>& bytes) : std::istream(nullptr), m_buffer(bytes)
    {
        // The base is built before m_buffer, so it starts with a null buffer and badbit set; this
        // call attaches the buffer and clears that state.
        rdbuf(&m_buffer);
    }

private:
    vector_streambuf m_buffer;
};

} // namespace util
