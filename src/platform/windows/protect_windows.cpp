/*
 * Turns a secret into storable text, a fixed prefix followed by the base64 of a DPAPI blob, and
 * back again. The prefix alone decides how a stored value is read: with it the rest is decoded and
 * decrypted, without it the value is returned unchanged, so plain values still work.
 */
#include <windows.h>
// windows.h first: the other system headers need its types.
#include <wincrypt.h>

#include <string>
#include <vector>

#include "platform/protect.h"

namespace {

constexpr const char* kPrefix = "tovra-dpapi:";

std::string base64(const BYTE* data, DWORD n) {
  DWORD len = 0;
  // Without NOCRLF the text would be broken into lines.
  DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!CryptBinaryToStringA(data, n, flags, nullptr, &len)) return {};
  std::string out(len, '\0');
  if (!CryptBinaryToStringA(data, n, flags, out.data(), &len)) return {};
  out.resize(len);
  return out;
}

bool unbase64(const std::string& text, std::vector<BYTE>& out) {
  DWORD len = 0;
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &len, nullptr,
                            nullptr))
    return false;
  out.resize(len);
  return CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out.data(), &len,
                              nullptr, nullptr) != FALSE;
}

}  // namespace

// Searching backwards from position 0 tests just the start of the string.
bool isProtectedSecret(const std::string& stored) { return stored.rfind(kPrefix, 0) == 0; }

// The data directory is not needed: the service binds the value to the user.
Result<std::string> protectSecret(const std::string&, const std::string& plain) {
  // An empty secret stays empty and gets no prefix.
  if (plain.empty()) return std::string();
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  // With UI forbidden the call fails instead of showing a prompt.
  if (!CryptProtectData(&in, L"TOVRA", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return err("凭据加密失败");
  std::string text = base64(out.pbData, out.cbData);
  // DPAPI allocated this buffer; freeing it before the check covers both returns.
  LocalFree(out.pbData);
  if (text.empty()) return err("凭据加密失败");
  return std::string(kPrefix) + text;
}

Result<std::string> unprotectSecret(const std::string&, const std::string& stored) {
  if (!isProtectedSecret(stored)) return stored;
  std::vector<BYTE> raw;
  if (!unbase64(stored.substr(std::string(kPrefix).size()), raw)) return err("凭据格式无效");
  DATA_BLOB in{static_cast<DWORD>(raw.size()), raw.data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return err("凭据解密失败");
  std::string plain(reinterpret_cast<char*>(out.pbData), out.cbData);
  // Wipes the decrypted bytes before the memory goes back to the heap; the returned string is the
  // caller's copy.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}
