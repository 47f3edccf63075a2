// Narrow text is UTF-8 throughout the launcher. The manifest (utf8.rc) makes
// the C runtime and the Win32 "A" calls read it so; std::filesystem converts
// narrow paths with std::codecvt<wchar_t, char>, whose MinGW version maps
// bytes one to one in the "C" locale and would turn "刷" into three Latin
// letters. These definitions replace the library's members of that facet
// (the whole of its object file, so the linker takes ours) with UTF-8 <->
// UTF-16. Linked into every Windows program as an object, never from an
// archive (cmake/windows.cmake).
#include <windows.h>

#include <cwchar>
#include <locale>

namespace {

using Result = std::codecvt_base::result;

// Length of the UTF-8 sequence led by c; 0 for a byte that cannot lead.
int seqLen(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// Decodes one sequence at p (n bytes available): the code point, or -1 when
// invalid, -2 when cut short.
long decode(const unsigned char* p, size_t n, int& len) {
  len = seqLen(p[0]);
  if (len == 0) return -1;
  if (static_cast<size_t>(len) > n) {
    for (size_t i = 1; i < n; i++)
      if ((p[i] & 0xC0) != 0x80) return -1;
    return -2;
  }
  if (len == 1) return p[0];
  long cp = p[0] & (0x7F >> len);
  for (int i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  static const long minOf[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minOf[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

const bool kConsoleUtf8 = [] {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  return true;
}();

}  // namespace

namespace std {

codecvt_base::result codecvt<wchar_t, char, mbstate_t>::do_out(state_type&, const wchar_t* from, const wchar_t* fromEnd,
                                                               const wchar_t*& fromNext, char* to, char* toEnd,
                                                               char*& toNext) const {
  Result r = ok;
  while (from < fromEnd) {
    unsigned long c = static_cast<unsigned short>(*from);
    int used = 1;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (from + 1 == fromEnd) {
        r = partial;
        break;
      }
      unsigned long lo = static_cast<unsigned short>(from[1]);
      if (lo < 0xDC00 || lo > 0xDFFF) {
        r = error;
        break;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      used = 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      r = error;
      break;
    }
    char buf[4];
    int n;
    if (c < 0x80) {
      buf[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      buf[0] = static_cast<char>(0xC0 | (c >> 6));
      buf[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      buf[0] = static_cast<char>(0xE0 | (c >> 12));
      buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      buf[0] = static_cast<char>(0xF0 | (c >> 18));
      buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    if (toEnd - to < n) {
      r = partial;
      break;
    }
    for (int i = 0; i < n; i++) *to++ = buf[i];
    from += used;
  }
  fromNext = from;
  toNext = to;
  return r;
}

codecvt_base::result codecvt<wchar_t, char, mbstate_t>::do_in(state_type&, const char* from, const char* fromEnd,
                                                              const char*& fromNext, wchar_t* to, wchar_t* toEnd,
                                                              wchar_t*& toNext) const {
  Result r = ok;
  while (from < fromEnd) {
    int len = 0;
    long cp = decode(reinterpret_cast<const unsigned char*>(from), static_cast<size_t>(fromEnd - from), len);
    if (cp == -1) {
      r = error;
      break;
    }
    if (cp == -2) {
      r = partial;
      break;
    }
    int units = cp >= 0x10000 ? 2 : 1;
    if (toEnd - to < units) {
      r = partial;
      break;
    }
    if (units == 2) {
      *to++ = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      *to++ = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *to++ = static_cast<wchar_t>(cp);
    }
    from += len;
  }
  fromNext = from;
  toNext = to;
  return r;
}

int codecvt<wchar_t, char, mbstate_t>::do_encoding() const throw() {
  return 0;  // variable width
}

int codecvt<wchar_t, char, mbstate_t>::do_max_length() const throw() { return 4; }

int codecvt<wchar_t, char, mbstate_t>::do_length(state_type&, const char* from, const char* end, size_t max) const {
  const char* start = from;
  size_t units = 0;
  while (from < end && units < max) {
    int len = 0;
    long cp = decode(reinterpret_cast<const unsigned char*>(from), static_cast<size_t>(end - from), len);
    if (cp < 0) break;
    size_t need = cp >= 0x10000 ? 2 : 1;
    if (units + need > max) break;
    units += need;
    from += len;
  }
  return static_cast<int>(from - start);
}

}  // namespace std
