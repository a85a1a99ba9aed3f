#import "NSString+wstring_additions.h"

#import <Foundation/NSData.h>

#include <algorithm>
#include <cstring>
#include <vector>

static_assert(sizeof(wchar_t) == 4, "wide strings hold 32-bit characters");

const NSStringEncoding kEncoding_wchar_t = NSUTF32LittleEndianStringEncoding;
const std::wstring EMPTY_WSTRING;

// The receiver's UTF-32 little-endian characters, or false when it cannot be converted.
static bool GkUTF32(NSString *s, std::vector<wchar_t> &out)
{
  NSData *data = [s dataUsingEncoding: kEncoding_wchar_t];
  if (data == nil)
    return false;
  const unsigned char *bytes = static_cast<const unsigned char *>([data bytes]);
  size_t n = [data length] / 4;
  out.resize(n);
  for (size_t i = 0; i < n; ++i)
    {
      const unsigned char *p = bytes + 4 * i;
      out[i] = wchar_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
  return true;
}

@implementation NSString (wstring_additions)

+ (NSString *) stringWithwstring: (const std::wstring &)ws
{
  std::vector<unsigned char> bytes(ws.size() * 4);
  for (size_t i = 0; i < ws.size(); ++i)
    {
      uint32_t c = uint32_t(ws[i]);
      bytes[4 * i] = c & 0xFF;
      bytes[4 * i + 1] = (c >> 8) & 0xFF;
      bytes[4 * i + 2] = (c >> 16) & 0xFF;
      bytes[4 * i + 3] = c >> 24;
    }
  return [[[NSString alloc] initWithBytes: bytes.data() length: bytes.size()
                                 encoding: kEncoding_wchar_t] autorelease];
}

- (std::wstring) getwstring
{
  std::vector<wchar_t> chars;
  if (!GkUTF32(self, chars))
    return EMPTY_WSTRING;
  return std::wstring(chars.begin(), chars.end());
}

- (void) getwstring: (std::wstring &)ws
{
  std::vector<wchar_t> chars;
  if (!GkUTF32(self, chars))
    {
      ws = EMPTY_WSTRING;
      return;
    }
  ws.assign(chars.begin(), std::find(chars.begin(), chars.end(), L'\0'));
}

@end
