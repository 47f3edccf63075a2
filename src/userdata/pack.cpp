/*
 * Exports an instance as an encrypted pack and imports it back. Export zips the chosen items to a
 * temporary file, derives a key from password and salt, and writes length prefix, JSON header,
 * ciphertext and tag in that order. Import walks the same layout through a PackSource, so memory
 * and disk input share one path, and decrypts to a temporary archive before unpacking into the
 * current instance. Both directions must agree on deriveKey, the layout and the tag's place at the
 * very end.
 */
#include "userdata/pack.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "app/app.h"
#include "app/log.h"
#include "archive/unpack.h"
#include "archive/zipread.h"
#include "archive/zipwrite.h"
#include "base/cipher.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/strings.h"
#include "platform/clock.h"
#include "userdata/packheader.h"
#include "userdata/tree.h"

namespace {

// Archive names are these strings, relative to the instance folder, and the array order is the
// order in the archive.
const char* const kPackItems[] = {"mods", "config", "options.txt", "servers.dat", "servers.json"};
constexpr size_t kSaltLen = 16;

std::string toHex(const std::string& bytes) {
  return hexLower(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// 1 MiB, the most that is encrypted or decrypted in one step. It bounds the buffers only and
// leaves no trace in the pack format, as the cipher runs on across pieces.
constexpr size_t kChunk = size_t(1) << 20;

// What one import may unpack: the bounds of a modpack's overrides.
constexpr UnpackLimits kPackUnpack{.entryBytes = uint64_t(2) << 30, .totalBytes = uint64_t(2) << 30, .entries = 8192};

// Where an imported pack is read from: bytes in memory or a file on disk.
class PackSource {
 public:
  virtual ~PackSource() = default;
  virtual uint64_t size() const = 0;
  // Exactly n bytes from offset at.
  virtual bool read(uint64_t at, char* out, size_t n) = 0;
};

// Holds a view, not a copy: the caller's bytes must outlive the source.
class MemorySource : public PackSource {
 public:
  explicit MemorySource(std::string_view d) : data_(d) {}
  uint64_t size() const override { return data_.size(); }
  bool read(uint64_t at, char* out, size_t n) override {
    // Compares n with what is left instead of adding at + n, which could wrap. With 10 bytes, at =
    // 8 and n = 3, 3 > 2 gives false.
    if (at > data_.size() || n > data_.size() - at) return false;
    std::memcpy(out, data_.data() + at, n);
    return true;
  }

 private:
  std::string_view data_;
};

class FileSource : public PackSource {
 public:
  explicit FileSource(const std::string& path) : in_(path, std::ios::binary) {
    std::error_code ec;
    size_ = in_ ? fs::file_size(path, ec) : 0;
    // A file whose size can't be read is closed, so isOpen() tells the caller about that failure
    // as well.
    if (ec) in_.close();
  }
  bool isOpen() const { return in_.is_open(); }
  uint64_t size() const override { return size_; }
  bool read(uint64_t at, char* out, size_t n) override {
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(out, static_cast<std::streamsize>(n));
    // A short read sets the stream's fail state, which seekg does not clear, so later reads fail
    // too.
    return in_ && static_cast<size_t>(in_.gcount()) == n;
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

}  // namespace

// The 32 bytes of the last SHA-256 are the AES-256 key. Order of the updates and the number of
// rounds are part of the pack format: changing either makes existing packs impossible to open. The
// rounds make each password guess costly.
std::string deriveKey(std::string_view password, std::string_view salt) {
  DigestStream h(DigestAlgo::SHA256);
  h.update(salt);
  h.update(password);
  std::string k = h.bytes();
  for (int i = 0; i < kPackKeyRounds; i++) {
    h.reset();
    h.update(k);
    h.update(salt);
    k = h.bytes();
  }
  return k;
}

Status zipInstance(const std::string& dir, const std::string& path) {
  std::vector<ZipInput> inputs;
  for (const char* item : kPackItems) {
    std::string file = joinPath(dir, item);
    std::error_code ec;
    auto st = fs::symlink_status(file, ec);
    // symlink_status looks at the entry itself, so a linked item is left out instead of followed.
    // An item that does not exist is skipped as well, so an instance without "servers.json" still
    // exports.
    if (ec || fs::is_symlink(st)) continue;
    if (fs::is_regular_file(st)) {
      inputs.push_back(ZipInput{item, file, static_cast<int64_t>(fs::file_size(file, ec))});
    } else if (fs::is_directory(st)) {
      auto files = walkFiles(file, WalkErrors::Skip);
      if (!files.ok()) continue;
      // Names inside a folder item get the item in front: "a.jar" found under mods becomes
      // "mods/a.jar".
      for (auto& f : *files) inputs.push_back(ZipInput{std::string(item) + "/" + f.rel, std::move(f.path), f.size});
    }
  }
  ZipWriteOptions opt;
  opt.unreadable = Unreadable::Skip;
  return zipFiles(inputs, path, opt);
}

Status exportEncryptedPackTo(App& app, const std::string& password, const std::string& path) {
  // Trimming serves the length test alone: "  ab  " counts as 2 and is refused. The key comes from
  // the password as given, so outer spaces must be repeated on import.
  if (trim(password).size() < 4) return err("密码至少 4 位");
  // The archive goes to disk first (its writer patches headers in place),
  // then through the cipher piece by piece into a file beside the pack that
  // takes the pack's name only once whole.
  TempFile zip(asideName(path + ".zip"));
  if (Status st = zipInstance(app.instanceDir(), zip.path()); !st.ok()) return st;
  std::error_code ec;
  uint64_t zipSize = fs::file_size(zip.path(), ec);
  if (ec) return err(strf("stat %s: %s", zip.path().c_str(), ec.message().c_str()));
  // Salt and nonce are drawn anew for each export. GCM loses its protection when one key meets the
  // same nonce twice.
  auto salt = randomBytes(kSaltLen);
  if (!salt.ok()) return salt.error();
  auto nonce = randomBytes(kPackNonceLen);
  if (!nonce.ok()) return nonce.error();
  GcmStream gcm(true, deriveKey(password, *salt), *nonce);
  if (!gcm.ok()) return err("加密失败");
  // Salt and nonce are stored in the open because import needs them before it can decrypt.
  // cipherLen includes the tag: a 1000-byte archive gives 1000 + kPackTagLen.
  Json header{{"magic", kPackMagic},
              {"version", 1},
              {"createdAt", formatLocalTime(std::time(nullptr), "%Y-%m-%d %H:%M:%S")},
              {"salt", toHex(*salt)},
              {"nonce", toHex(*nonce)},
              {"cipherLen", zipSize + kPackTagLen}};
  std::string h = header.dump();
  std::string prefix;
  uint32_t n = static_cast<uint32_t>(h.size());
  // Big-endian length of the header: 300 is 0x012C and is written as the bytes 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) prefix.push_back(static_cast<char>((n >> shift) & 0xFF));

  TempFile aside(asideName(path));
  std::ifstream in(zip.path(), std::ios::binary);
  std::ofstream out(aside.path(), std::ios::binary | std::ios::trunc);
  if (!in) return err(strf("open %s: %s", zip.path().c_str(), errnoText(errno).c_str()));
  if (!out) return err(strf("open %s: %s", aside.path().c_str(), errnoText(errno).c_str()));
  out << prefix << h;
  std::vector<char> plain(kChunk), sealed(kChunk);
  uint64_t done = 0;
  while (done < zipSize) {
    // The last piece may be shorter: 2.5 MiB goes through as 1, 1 and 0.5 MiB.
    size_t step = static_cast<size_t>(std::min<uint64_t>(kChunk, zipSize - done));
    if (!in.read(plain.data(), static_cast<std::streamsize>(step)))
      return err(strf("read %s: %s", zip.path().c_str(), errnoText(errno).c_str()));
    if (!gcm.update(plain.data(), step, sealed.data())) return err("加密失败");
    out.write(sealed.data(), static_cast<std::streamsize>(step));
    if (!out) return err(strf("write %s: %s", aside.path().c_str(), errnoText(errno).c_str()));
    done += step;
  }
  // The tag covers all bytes passed to update, so it can be taken only after the loop.
  auto tag = gcm.sealTag();
  if (!tag) return err("加密失败");
  out << *tag;
  // Closing flushes the last buffered bytes, so a full disk shows up in the check below, before
  // the rename gives the file its final name.
  out.close();
  if (!out) return err(strf("write %s: %s", aside.path().c_str(), errnoText(errno).c_str()));
  fs::rename(aside.path(), path, ec);
  if (ec) return err(strf("rename %s: %s", path.c_str(), ec.message().c_str()));
  return {};
}

Result<std::string> exportEncryptedPack(App& app, const std::string& password) {
  // The reply is one body: the pack is made on disk and read back once.
  (void)makeDirs(app.DataDir);
  TempFile pack(asideName(joinPath(app.DataDir, "export.tovrapack")));
  if (Status st = exportEncryptedPackTo(app, password, pack.path()); !st.ok()) return st.error();
  return readFile(pack.path(), std::numeric_limits<size_t>::max());
}

namespace {

// Runs both imports: checks the layout, decrypts, verifies, then unpacks. Files that can't be
// placed or written are passed over and not counted, while a broken pack or an exceeded limit ends
// the import with an error.
Result<Json> importFrom(App& app, PackSource& src, const std::string& password) {
  // A header is a few hundred bytes; one far larger is not read into memory.
  constexpr uint64_t kMaxHeader = 1 << 20;
  uint64_t size = src.size();
  if (size < 4) return err("文件格式不正确");
  unsigned char prefix[4];
  if (!src.read(0, reinterpret_cast<char*>(prefix), 4)) return err("文件格式不正确");
  // Built in 64 bits so that n + 4 below can't wrap: a prefix of FF FF FF FF gives 4294967299,
  // where 32 bits would give 3.
  uint64_t n = (uint64_t(prefix[0]) << 24) | (uint64_t(prefix[1]) << 16) | (uint64_t(prefix[2]) << 8) | prefix[3];
  // Both tests come before the header buffer is allocated. A 100-byte file claiming a 200-byte
  // header fails here, as 204 > 100.
  if (size < n + 4) return err("文件已损坏");
  if (n > kMaxHeader) return err("头部解析失败：头部过长");
  std::string headerText(static_cast<size_t>(n), '\0');
  if (!src.read(4, headerText.data(), headerText.size())) return err("文件已损坏");
  auto header = decodePackHeader(headerText);
  if (!header.ok()) return header.error();
  // One answer for a wrong password and for damaged data, since a failed tag can't tell them
  // apart.
  const Error refused = err("密码错误或文件损坏");
  uint64_t start = 4 + n;
  // The subtraction can't go below zero, because size >= n + 4 was checked above.
  if (size - start < kPackTagLen) return refused;
  GcmStream gcm(false, deriveKey(password, header->salt), header->nonce);
  if (!gcm.ok()) return refused;

  // The plain archive is written aside and opened only once the tag has
  // vouched for every byte of it; on any failure it is removed unread.
  (void)makeDirs(app.DataDir);
  TempFile plainZip(asideName(joinPath(app.DataDir, "import.zip")));
  {
    std::ofstream out(plainZip.path(), std::ios::binary | std::ios::trunc);
    if (!out) return err(strf("open %s: %s", plainZip.path().c_str(), errnoText(errno).c_str()));
    std::vector<char> sealed(kChunk), plain(kChunk);
    // Ciphertext ends where the tag begins. With a 200-byte header, the loop runs from 204 to size
    // - kPackTagLen; an empty range goes straight to the tag.
    uint64_t end = size - kPackTagLen;
    for (uint64_t at = start; at < end;) {
      size_t step = static_cast<size_t>(std::min<uint64_t>(kChunk, end - at));
      if (!src.read(at, sealed.data(), step) || !gcm.update(sealed.data(), step, plain.data())) return refused;
      out.write(plain.data(), static_cast<std::streamsize>(step));
      if (!out) return err(strf("write %s: %s", plainZip.path().c_str(), errnoText(errno).c_str()));
      at += step;
    }
    std::string tag(kPackTagLen, '\0');
    // The tag is tested after the last update. Until it passes, the decrypted bytes on disk are
    // unproven and must not be parsed.
    if (!src.read(end, tag.data(), kPackTagLen) || !gcm.openTag(tag)) return refused;
    out.close();
    if (!out) return err(strf("write %s: %s", plainZip.path().c_str(), errnoText(errno).c_str()));
  }

  auto zip = ZipReader::openFile(plainZip.path());
  if (!zip.ok()) return err("解压失败：" + zip.msg());
  std::string inst = app.instanceDir();
  // Limits are applied twice: to the archive as a whole before anything is unpacked, and through
  // the budget as each entry is extracted.
  if (Status st = checkArchiveFits(*zip, inst, kPackUnpack); !st.ok()) return err("解压失败：" + st.msg());
  int64_t files = 0;
  UnpackBudget budget(kPackUnpack);
  for (size_t i = 0; i < zip->count(); i++) {
    std::string name = zip->name(i);
    // Entries ending in "/" are folders, which carry no content and are not counted as files.
    if (name.empty() || endsWith(name, "/")) continue;
    if (!isPortablePath(name)) {
      logf("整合包内文件名不可用，已跳过：%s", name.c_str());
      continue;
    }
    auto target = joinInside(inst, name, {.anyHost = true, .throughLinks = true});
    if (!target.ok()) continue;
    Status st = budget.extract(*zip, i, *target);
    // An exhausted budget stops the import, and files extracted so far stay in the instance. Any
    // other extraction failure drops just that one file.
    if (budget.exceeded()) return err("解压失败：" + st.msg());
    if (st.ok()) files++;
  }
  return Json{{"files", files}};
}

}  // namespace

Result<Json> importEncryptedPack(App& app, std::string_view data, const std::string& password) {
  MemorySource src(data);
  return importFrom(app, src, password);
}

Result<Json> importEncryptedPackFile(App& app, const std::string& path, const std::string& password) {
  FileSource src(path);
  if (!src.isOpen()) return err(strf("open %s: %s", path.c_str(), errnoText(errno).c_str()));
  return importFrom(app, src, password);
}
