#include "userdata/pack.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "app/app.h"
#include "archive/zipwrite.h"
#include "base/files.h"
#include "base/strings.h"
#include "platform/clock.h"
#include "userdata/tree.h"

namespace {

const char* const kPackItems[] = {"mods", "config", "options.txt", "servers.dat", "servers.json"};
constexpr size_t kSaltLen = 16, kNonceLen = 12, kTagLen = 16;

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

std::optional<std::string> fromHex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string toHex(const std::string& bytes) {
  return hexLower(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return err("无法取得随机数");
  return out;
}

enum class Gcm { Seal, Open };

// AES-256-GCM without additional data: Seal appends the tag; Open checks and
// strips it, giving nothing when the key, nonce or bytes do not fit.
std::optional<std::string> gcm(Gcm dir, const std::string& key, const std::string& nonce, std::string_view data) {
  bool seal = dir == Gcm::Seal;
  if (key.size() != 32 || nonce.size() != kNonceLen || (!seal && data.size() < kTagLen)) return std::nullopt;
  std::string_view body = seal ? data : data.substr(0, data.size() - kTagLen);
  std::string tag = seal ? std::string(kTagLen, '\0') : std::string(data.substr(body.size()));
  CipherCtx c;
  std::string out(body.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int enc = seal ? 1 : 0, len = 0;
  bool ok = c.p && EVP_CipherInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) == 1 &&
            EVP_CipherInit_ex(c.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                              reinterpret_cast<const unsigned char*>(nonce.data()), enc) == 1;
  // EVP takes int lengths: the body goes in pieces.
  size_t done = 0;
  while (ok && done < body.size()) {
    int step = static_cast<int>(std::min<size_t>(body.size() - done, 1u << 30));
    ok = EVP_CipherUpdate(c.p, o + done, &len, reinterpret_cast<const unsigned char*>(body.data() + done), step) == 1;
    done += static_cast<size_t>(len);
  }
  if (ok && !seal) ok = EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) == 1;
  ok = ok && EVP_CipherFinal_ex(c.p, o + done, &len) == 1;
  if (ok && seal) {
    ok = EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag.data()) == 1;
    out += tag;
  }
  if (!ok) return std::nullopt;
  return out;
}

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Streams one entry into path (parents made, file replaced, a link there
// replaced rather than followed).
Status copyReaderTo(zip_file_t* in, const std::string& path) {
  (void)makeDirs(fs::path(path).parent_path().string());
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return err(strf("open %s: %s", path.c_str(), errnoText(errno).c_str()));
  std::vector<char> buf(1 << 20);
  for (;;) {
    zip_int64_t n = zip_fread(in, buf.data(), buf.size());
    if (n < 0) return err(strf("read %s: %s", path.c_str(), zip_file_strerror(in)));
    if (n == 0) break;
    out.write(buf.data(), static_cast<std::streamsize>(n));
    if (!out) return err(strf("write %s: %s", path.c_str(), errnoText(errno).c_str()));
  }
  out.close();
  if (!out) return err(strf("write %s: %s", path.c_str(), errnoText(errno).c_str()));
  return {};
}

}  // namespace

std::string deriveKey(std::string_view password, std::string_view salt) {
  unsigned char k[32];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, salt.data(), salt.size());
  EVP_DigestUpdate(ctx, password.data(), password.size());
  EVP_DigestFinal_ex(ctx, k, &len);
  for (int i = 0; i < kPackKeyRounds; i++) {
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, k, sizeof k);
    EVP_DigestUpdate(ctx, salt.data(), salt.size());
    EVP_DigestFinal_ex(ctx, k, &len);
  }
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(k), sizeof k);
}

Result<std::string> zipInstance(const std::string& dir) {
  std::vector<ZipInput> inputs;
  for (const char* item : kPackItems) {
    std::string path = joinPath(dir, item);
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec || fs::is_symlink(st)) continue;
    if (fs::is_regular_file(st)) {
      inputs.push_back(ZipInput{item, path, static_cast<int64_t>(fs::file_size(path, ec))});
    } else if (fs::is_directory(st)) {
      auto files = walkFiles(path, WalkErrors::Skip);
      if (!files.ok()) continue;
      for (auto& f : *files) inputs.push_back(ZipInput{std::string(item) + "/" + f.rel, std::move(f.path), f.size});
    }
  }
  ZipWriteOptions opt;
  opt.unreadable = Unreadable::Skip;
  return zipFilesToMemory(inputs, opt);
}

Result<std::string> exportEncryptedPack(App& app, const std::string& password) {
  if (trim(password).size() < 4) return err("密码至少 4 位");
  auto archive = zipInstance(app.instanceDir());
  if (!archive.ok()) return archive.error();
  auto salt = randomBytes(kSaltLen);
  if (!salt.ok()) return salt.error();
  auto nonce = randomBytes(kNonceLen);
  if (!nonce.ok()) return nonce.error();
  auto sealed = gcm(Gcm::Seal, deriveKey(password, *salt), *nonce, *archive);
  if (!sealed) return err("加密失败");
  Json header{{"magic", kPackMagic},
              {"version", 1},
              {"createdAt", formatLocalTime(std::time(nullptr), "%Y-%m-%d %H:%M:%S")},
              {"salt", toHex(*salt)},
              {"nonce", toHex(*nonce)},
              {"cipherLen", sealed->size()}};
  std::string h = header.dump();
  std::string out;
  out.reserve(4 + h.size() + sealed->size());
  uint32_t n = static_cast<uint32_t>(h.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  out += h;
  out += *sealed;
  return out;
}

Result<Json> importEncryptedPack(App& app, std::string_view data, const std::string& password) {
  if (data.size() < 4) return err("文件格式不正确");
  uint64_t n = 0;
  for (int i = 0; i < 4; i++) n = (n << 8) | static_cast<unsigned char>(data[static_cast<size_t>(i)]);
  if (data.size() < n + 4) return err("文件已损坏");
  auto header = parseJson(data.substr(4, n));
  if (!header.ok()) return err("头部解析失败：" + header.msg());
  if (!header->is_object()) return err("头部解析失败：头部不是 JSON 对象");
  const Json* magic = jFindCI(*header, "magic");
  if (!magic || !magic->is_string() || magic->get<std::string>() != kPackMagic) return err("不是本启动器的加密整合包");
  auto hexField = [&](const char* key) -> std::optional<std::string> {
    const Json* v = jFindCI(*header, key);
    if (!v || !v->is_string()) return std::string();
    return fromHex(v->get<std::string>());
  };
  auto salt = hexField("salt");
  auto nonce = hexField("nonce");
  std::optional<std::string> plain;
  if (salt && nonce) plain = gcm(Gcm::Open, deriveKey(password, *salt), *nonce, data.substr(4 + n));
  if (!plain) return err("密码错误或文件损坏");

  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(plain->data(), plain->size(), 0, &ze);
  std::unique_ptr<zip_t, ZipDiscard> za(src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr);
  if (!za) {
    std::string why = zip_error_strerror(&ze);
    if (src) zip_source_free(src);
    zip_error_fini(&ze);
    return err("解压失败：" + why);
  }
  zip_error_fini(&ze);
  std::string inst = app.instanceDir();
  int64_t files = 0;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; i++) {
    auto idx = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za.get(), idx, ZIP_FL_ENC_RAW);
    if (!raw) continue;
    std::string name = raw;
    if (endsWith(name, "/")) continue;
    auto target = safeInstJoin(inst, replaceAll(name, "\\", "/"));
    if (!target.ok()) continue;
    std::unique_ptr<zip_file_t, ZipFileClose> f(zip_fopen_index(za.get(), idx, 0));
    if (!f) continue;
    if (copyReaderTo(f.get(), *target).ok()) files++;
  }
  return Json{{"files", files}};
}
