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
#include "userdata/packheader.h"
#include "userdata/tree.h"

namespace {

const char* const kPackItems[] = {"mods", "config", "options.txt", "servers.dat", "servers.json"};
constexpr size_t kSaltLen = 16, kNonceLen = 12;

std::string toHex(const std::string& bytes) {
  return hexLower(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return err("无法取得随机数");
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
  auto header = readPackHeader(data);
  if (!header.ok()) return header.error();
  auto plain = gcm(Gcm::Open, deriveKey(password, header->salt), header->nonce, header->sealed);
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
