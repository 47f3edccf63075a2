// ZIP writer over zlib: workers read and deflate whole entries ahead of the
// writer within a byte budget; large files are streamed by the writer itself
// so memory stays bounded whatever the tree holds.
#include "archive/zipwrite.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/files.h"
#include "base/parallel.h"
#include "base/strings.h"
#include "platform/clock.h"

namespace {

constexpr int64_t kStreamAbove = 16 << 20;   // bigger files are streamed, not held
constexpr int64_t kBudget = 64 << 20;        // bytes read ahead of the writer
constexpr int64_t kZip64Above = 0xF0000000;  // local header reserves 64-bit sizes
// In a 32-bit size or offset field this value means that the real one stands in the ZIP64 extra
// field.
constexpr uint32_t k32 = 0xFFFFFFFFu;
constexpr size_t kChunk = 1 << 20;

// ZIP numbers are little-endian: 0x0403 is stored as the bytes 03 04.
void put16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& b, uint64_t v) {
  for (int i = 0; i < 8; i++) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint32_t clip32(uint64_t v) { return v >= k32 ? k32 : static_cast<uint32_t>(v); }

// Where the archive goes. offset counts the bytes appended so far and supplies the header
// positions kept in each Record; patch overwrites bytes already written and leaves offset alone.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool write(const char* p, size_t n) = 0;
  virtual bool patch(uint64_t at, const std::string& bytes) = 0;
  bool write(const std::string& s) { return write(s.data(), s.size()); }
  uint64_t offset = 0;
};

class FileSink : public Sink {
 public:
  explicit FileSink(const std::string& path) : buf_(kChunk) {
    // The buffer is set before open because some standard libraries ignore it afterwards. buf_ is
    // declared before out_ so that it outlives the stream, which may still flush from it on
    // destruction.
    out_.rdbuf()->pubsetbuf(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    out_.open(path, std::ios::binary | std::ios::trunc);
  }
  bool isOpen() const { return out_.is_open(); }
  bool write(const char* p, size_t n) override {
    out_.write(p, static_cast<std::streamsize>(n));
    offset += n;
    return static_cast<bool>(out_);
  }
  bool patch(uint64_t at, const std::string& bytes) override {
    out_.seekp(static_cast<std::streamoff>(at));
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Back to the end, so that the next write appends instead of overwriting what follows the
    // patch.
    out_.seekp(static_cast<std::streamoff>(offset));
    return static_cast<bool>(out_);
  }
  bool close() {
    // Closing flushes the last buffered bytes, so a full disk may show up only here.
    out_.close();
    return !out_.fail();
  }

 private:
  std::vector<char> buf_;
  std::ofstream out_;
};

class MemSink : public Sink {
 public:
  bool write(const char* p, size_t n) override {
    data.append(p, n);
    offset += n;
    return true;
  }
  bool patch(uint64_t at, const std::string& bytes) override {
    data.replace(at, bytes.size(), bytes);
    return true;
  }
  std::string data;
};

struct DosTime {
  uint16_t time = 0, date = (1 << 5) | 1;  // 1980-01-01
};

// The modification time in local time, packed as DOS fields with two-second steps. 2024-03-05
// 10:20:31 gives time 10<<11 | 20<<5 | 15 = 21135 and date 44<<9 | 3<<5 | 5 = 22629. An unreadable
// time or a year before 1980 falls back to the default date.
DosTime dosTimeOf(const std::string& path) {
  std::error_code ec;
  auto ft = fs::last_write_time(path, ec);
  if (ec) return {};
  auto sys = std::chrono::file_clock::to_sys(ft);
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(sys));
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::string text = formatLocalTime(t, "%Y %m %d %H %M %S");
  if (std::sscanf(text.c_str(), "%d %d %d %d %d %d", &y, &mo, &d, &h, &mi, &s) != 6 || y < 1980) return {};
  // The year has seven bits, so 1980 + 127 is the last one that fits.
  if (y > 2107) y = 2107;
  DosTime out;
  out.time = static_cast<uint16_t>((h << 11) | (mi << 5) | (s / 2));
  out.date = static_cast<uint16_t>(((y - 1980) << 9) | (mo << 5) | d);
  return out;
}

uint16_t flagsOf(const std::string& name) {
  // Bit 11: the name is UTF-8 (set only when it has non-ASCII bytes, as
  // other tools do).
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? 0 : 0x0800;
}

// What is known of an entry once it is written; finish turns the collected records into the
// central directory.
struct Record {
  std::string name;
  uint32_t crc = 0;
  uint64_t csize = 0, usize = 0, offset = 0;
  DosTime dt;
  bool zip64Local = false;
};

// The length depends only on the name and zip64Local, not on the sizes or checksum. writeStreamed
// relies on this when it writes the header with zeros and later patches it in place.
std::string localHeader(const Record& r) {
  std::string h;
  put32(h, 0x04034b50);
  put16(h, r.zip64Local ? 45 : 20);
  put16(h, flagsOf(r.name));
  put16(h, 8);
  put16(h, r.dt.time);
  put16(h, r.dt.date);
  put32(h, r.crc);
  put32(h, r.zip64Local ? k32 : static_cast<uint32_t>(r.csize));
  put32(h, r.zip64Local ? k32 : static_cast<uint32_t>(r.usize));
  put16(h, static_cast<uint16_t>(r.name.size()));
  // The ZIP64 extra takes 20 bytes: a 2-byte tag, a 2-byte length and two 8-byte sizes.
  put16(h, r.zip64Local ? 20 : 0);
  h += r.name;
  if (r.zip64Local) {
    put16(h, 1);
    put16(h, 16);
    put64(h, r.usize);
    put64(h, r.csize);
  }
  return h;
}

// Builds the directory entry for a record. The ZIP64 extra holds just the values whose 32-bit
// fields are set to k32, in the fixed order usize, csize, offset, so its body is 16, 8 or 24 bytes
// long. A reader finds them by that order alone, so the conditions here and at the fields below
// must agree.
std::string centralHeader(const Record& r) {
  bool bigSizes = r.zip64Local || r.usize >= k32 || r.csize >= k32;
  bool bigOffset = r.offset >= k32;
  std::string extra;
  if (bigSizes || bigOffset) {
    std::string body;
    if (bigSizes) {
      put64(body, r.usize);
      put64(body, r.csize);
    }
    if (bigOffset) put64(body, r.offset);
    put16(extra, 1);
    put16(extra, static_cast<uint16_t>(body.size()));
    extra += body;
  }
  std::string h;
  put32(h, 0x02014b50);
  put16(h, (3 << 8) | 45);  // made on Unix
  put16(h, extra.empty() ? 20 : 45);
  put16(h, flagsOf(r.name));
  put16(h, 8);
  put16(h, r.dt.time);
  put16(h, r.dt.date);
  put32(h, r.crc);
  put32(h, bigSizes ? k32 : static_cast<uint32_t>(r.csize));
  put32(h, bigSizes ? k32 : static_cast<uint32_t>(r.usize));
  put16(h, static_cast<uint16_t>(r.name.size()));
  put16(h, static_cast<uint16_t>(extra.size()));
  put16(h, 0);  // comment
  put16(h, 0);  // disk
  put16(h, 0);  // internal attributes
  // The Unix mode of a regular file, rw-r--r--, in the upper half of the external attributes.
  put32(h, 0100644u << 16);
  put32(h, bigOffset ? k32 : static_cast<uint32_t>(r.offset));
  h += r.name;
  h += extra;
  return h;
}

// Ends the archive. When a value does not fit the classic record, a ZIP64 end record and its
// locator come first; 65535 entries already count as too many because 0xFFFF is the marker itself.
std::string endRecords(uint64_t count, uint64_t cdOffset, uint64_t cdSize) {
  std::string e;
  if (count >= 0xFFFF || cdOffset >= k32 || cdSize >= k32) {
    // The ZIP64 record directly follows the directory, and the locator has to give its absolute
    // position.
    uint64_t at = cdOffset + cdSize;
    put32(e, 0x06064b50);
    // The record's length without its first 12 bytes, the signature and this field.
    put64(e, 44);
    put16(e, (3 << 8) | 45);
    put16(e, 45);
    put32(e, 0);
    put32(e, 0);
    put64(e, count);
    put64(e, count);
    put64(e, cdSize);
    put64(e, cdOffset);
    put32(e, 0x07064b50);
    put32(e, 0);
    put64(e, at);
    put32(e, 1);
  }
  put32(e, 0x06054b50);
  put16(e, 0);
  put16(e, 0);
  put16(e, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
  put16(e, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
  put32(e, clip32(cdSize));
  put32(e, clip32(cdOffset));
  put16(e, 0);
  return e;
}

// One raw-deflate stream reused across entries.
class Deflater {
 public:
  // The negative window size selects raw deflate without zlib header or trailer, as ZIP requires.
  explicit Deflater(int level) { ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  bool ok() const { return ok_; }
  void reset() { deflateReset(&z_); }
  // Only between reset() and the first feed().
  void setLevel(int level) { deflateParams(&z_, level, Z_DEFAULT_STRATEGY); }
  // Compresses in, appending to out; finish ends the stream.
  bool feed(const char* in, size_t n, bool finish, std::string& out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z_.avail_in = static_cast<uInt>(n);
    // Each round enlarges out, lets deflate fill the new room and trims what stayed unused. With
    // finish, only Z_STREAM_END ends the loop. Without it, the input must be used up and room must
    // be left over, since a full buffer may mean that more output is pending.
    for (;;) {
      size_t have = out.size();
      size_t room = std::max<size_t>(deflateBound(&z_, static_cast<uLong>(n)) + 64, 64 * 1024);
      out.resize(have + room);
      z_.next_out = reinterpret_cast<Bytef*>(out.data() + have);
      z_.avail_out = static_cast<uInt>(room);
      int r = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
      out.resize(have + (room - z_.avail_out));
      if (r == Z_STREAM_ERROR) return false;
      if (finish ? r == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return true;
    }
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Hands one entry from a worker to the writer. Slots are indexed like the input list, which keeps
// the archive in order however the workers finish.
struct Slot {
  bool ready = false;
  bool stream = false;  // the writer streams this one itself
  std::optional<Error> error;
  std::string data;
  uint32_t crc = 0;
  uint64_t usize = 0;
};

// Continues a running checksum, starting from 0. zlib takes a 32-bit length, so longer data goes
// in pieces of 1 GiB.
uint32_t crcOf(uint32_t crc, const char* p, size_t n) {
  while (n > 0) {
    uInt step = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(p), step));
    p += step;
    n -= step;
  }
  return crc;
}

// Data that is compressed already (region chunks, jars) gains nothing from a
// thorough match search: a quick trial on a sample of it picks the fastest
// level for it, the rest keep the asked level. Still Deflate either way.
constexpr size_t kProbe = 32 * 1024;
// For 100 KiB of data the sample starts at 34 KiB, and level 1 is chosen when its 32768 bytes
// deflate to 31785 or more, that is, when less than 3% is saved. Data under 64 KiB is not worth a
// trial. The probe is a separate stream, so the caller's own deflater is not disturbed.
int levelFor(const char* p, size_t n, int asked, Deflater& probe) {
  if (asked <= 1 || n < 2 * kProbe) return asked;
  std::string out;
  probe.reset();
  // From the middle: files often open with a table that compresses well.
  if (!probe.feed(p + (n - kProbe) / 2, kProbe, true, out)) return asked;
  return out.size() * 100 >= kProbe * 97 ? 1 : asked;
}

Error readError(const std::string& path) { return err(strf("read %s: %s", path.c_str(), errnoText(errno).c_str())); }

Slot compressWhole(const ZipInput& in, Deflater& d, Deflater& probe, int level) {
  Slot s;
  s.ready = true;
  FilePtr f(std::fopen(in.path.c_str(), "rb"));
  if (!f) {
    s.error = err(strf("open %s: %s", in.path.c_str(), errnoText(errno).c_str()));
    return s;
  }
  // One byte more than expected lets a file of the listed size reach its end without doubling the
  // buffer, and keeps the size above zero, from which doubling would never grow. A file that has
  // grown is still read whole.
  std::string raw(static_cast<size_t>(std::max<int64_t>(in.size, 0)) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == raw.size()) raw.resize(raw.size() * 2);
    size_t n = std::fread(raw.data() + got, 1, raw.size() - got, f.get());
    got += n;
    if (n == 0) break;
  }
  if (std::ferror(f.get())) {
    s.error = readError(in.path);
    return s;
  }
  raw.resize(got);
  s.usize = got;
  s.crc = crcOf(0, raw.data(), raw.size());
  d.reset();
  // Set for each entry, because reset keeps the level chosen for the previous one.
  d.setLevel(levelFor(raw.data(), raw.size(), level, probe));
  s.data.reserve(raw.size() / 2 + 64);
  if (!d.feed(raw.data(), raw.size(), true, s.data)) s.error = err(strf("deflate %s", in.path.c_str()));
  return s;
}

class Writer {
 public:
  Writer(Sink& sink, const ZipWriteOptions& opt) : sink_(sink), opt_(opt) {}

  Status run(const std::vector<ZipInput>& files) {
    slots_.assign(files.size(), Slot{});
    files_ = &files;
    unsigned threads = opt_.threads ? opt_.threads : static_cast<unsigned>(hardwareThreads());
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(files.size(), 1)));
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; i++) pool.emplace_back([this] { work(); });
    Status st = writeAll();
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cvWork_.notify_all();
    for (auto& t : pool) t.join();
    if (!st.ok()) return st;
    return finish();
  }

 private:
  void work() {
    Deflater d(opt_.level), probe(1);
    const auto& files = *files_;
    for (;;) {
      size_t i;
      {
        std::unique_lock lk(mu_);
        // With 60 MiB in flight a 5 MiB file waits, as 65 exceeds the 64 MiB budget. Claims go in
        // list order, so the bytes in flight belong to entries before next_; once the writer has
        // taken those, inflight_ is 0 and the next claim gets through. This keeps writer and
        // workers from waiting on each other.
        cvWork_.wait(lk, [&] {
          if (stop_ || next_ >= files.size()) return true;
          int64_t size = files[next_].size;
          return size > kStreamAbove || inflight_ == 0 || inflight_ + size <= kBudget;
        });
        if (stop_ || next_ >= files.size()) return;
        i = next_++;
        // Streamed entries are not charged to the budget, and writeAll does not credit them back.
        // A worker whose deflater failed to start passes its entries on in the same way.
        if (files[i].size > kStreamAbove || !d.ok()) {
          slots_[i].ready = true;
          slots_[i].stream = true;
          cvDone_.notify_all();
          continue;
        }
        inflight_ += files[i].size;
      }
      // Reading and deflating happen outside the lock, so workers run in parallel; only the
      // finished slot is stored under it.
      Slot s = compressWhole(files[i], d, probe, opt_.level);
      {
        std::lock_guard lk(mu_);
        slots_[i] = std::move(s);
      }
      cvDone_.notify_all();
    }
  }

  Status writeAll() {
    const auto& files = *files_;
    for (size_t i = 0; i < files.size(); i++) {
      Slot s;
      {
        std::unique_lock lk(mu_);
        cvDone_.wait(lk, [&] { return slots_[i].ready; });
        s = std::move(slots_[i]);
        slots_[i] = Slot{};
        // Credits back the listed size that was charged, not the bytes read, so the sum returns to
        // zero even when a file has changed size.
        if (!s.stream) inflight_ -= files[i].size;
      }
      cvWork_.notify_all();
      Status st = s.stream ? writeStreamed(files[i]) : writeSlot(files[i], s);
      if (!st.ok()) return st;
    }
    return {};
  }

  // Skipping means success with nothing written, so this may be used only before the entry's
  // header has gone out.
  Status skipOrFail(const Error& e) {
    if (opt_.unreadable == Unreadable::Skip) return {};
    return e;
  }

  Status writeSlot(const ZipInput& in, const Slot& s) {
    if (s.error) return skipOrFail(*s.error);
    Record r;
    r.name = in.name;
    r.crc = s.crc;
    r.csize = s.data.size();
    r.usize = s.usize;
    r.offset = sink_.offset;
    r.dt = dosTimeOf(in.path);
    if (!sink_.write(localHeader(r)) || !sink_.write(s.data)) return writeError();
    records_.push_back(std::move(r));
    return {};
  }

  // A large file: header first, then the data as it is deflated, then the
  // header patched with the sizes and checksum.
  Status writeStreamed(const ZipInput& in) {
    FilePtr f(std::fopen(in.path.c_str(), "rb"));
    if (!f) return skipOrFail(err(strf("open %s: %s", in.path.c_str(), errnoText(errno).c_str())));
    // A deflater of its own, since this runs on the writer's thread while the workers use theirs.
    Deflater d(opt_.level), probe(1);
    if (!d.ok() || !probe.ok()) return err("deflate: out of memory");
    Record r;
    r.name = in.name;
    r.offset = sink_.offset;
    r.dt = dosTimeOf(in.path);
    // Decided from the listed size because the header's length is fixed before the compressed size
    // is known. The threshold lies 256 MiB below the 32-bit limit, which leaves room for data that
    // grows slightly when deflated.
    r.zip64Local = in.size > kZip64Above;
    // Exactly the bytes counted when the list was made: a file that grows
    // meanwhile cannot outgrow the header reserved for it.
    uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(in.size, 0));
    if (!sink_.write(localHeader(r))) return writeError();
    std::vector<char> buf(kChunk);
    std::string out;
    uint64_t csize = 0;
    bool eof = false;
    while (!eof) {
      // usize never passes limit, so the subtraction cannot wrap. A limit of 2.5 MiB gives reads
      // of 1, 1 and 0.5 MiB, and the third sets eof because it reaches the limit. An empty file
      // reads nothing but still goes through feed once, which writes the end of the stream.
      size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), limit - r.usize));
      size_t n = want ? std::fread(buf.data(), 1, want, f.get()) : 0;
      if (n < want && std::ferror(f.get())) {
        Error e = readError(in.path);
        // The entry is half written: the archive cannot skip it any more.
        return e;
      }
      eof = n < want || r.usize + n >= limit;
      // Only the first chunk is sampled, before anything has been fed; the level then holds for
      // the whole entry.
      if (r.usize == 0) d.setLevel(levelFor(buf.data(), n, opt_.level, probe));
      r.crc = crcOf(r.crc, buf.data(), n);
      r.usize += n;
      out.clear();
      if (!d.feed(buf.data(), n, eof, out)) return err(strf("deflate %s", in.path.c_str()));
      csize += out.size();
      if (!sink_.write(out)) return writeError();
    }
    r.csize = csize;
    // Name and zip64Local are unchanged, so the new header covers exactly the old one.
    if (!sink_.patch(r.offset, localHeader(r))) return writeError();
    records_.push_back(std::move(r));
    return {};
  }

  Status finish() {
    uint64_t cdOffset = sink_.offset;
    std::string cd;
    for (const auto& r : records_) cd += centralHeader(r);
    // The directory's size is taken before the end records are appended to the same string.
    // Skipped files have no record and so are not counted.
    cd += endRecords(records_.size(), cdOffset, cd.size());
    if (!sink_.write(cd)) return writeError();
    return {};
  }

  Error writeError() { return err(strf("write archive: %s", errnoText(errno).c_str())); }

  Sink& sink_;
  ZipWriteOptions opt_;
  const std::vector<ZipInput>* files_ = nullptr;
  std::vector<Record> records_;
  std::vector<Slot> slots_;
  // Guards slots_, next_, inflight_ and stop_ while the pool runs.
  std::mutex mu_;
  // cvWork_ wakes workers when budget is freed or the run stops; cvDone_ wakes the writer when a
  // slot is ready.
  std::condition_variable cvWork_, cvDone_;
  size_t next_ = 0;
  int64_t inflight_ = 0;
  bool stop_ = false;
};

}  // namespace

Status zipFiles(const std::vector<ZipInput>& files, const std::string& path, const ZipWriteOptions& opt) {
  FileSink sink(path);
  if (!sink.isOpen()) return err(strf("open %s: %s", path.c_str(), errnoText(errno).c_str()));
  Status st = Writer(sink, opt).run(files);
  // The file is closed even after a failed run, but the earlier error is the one returned.
  if (!sink.close() && st.ok()) return err(strf("close %s: %s", path.c_str(), errnoText(errno).c_str()));
  return st;
}

Result<std::string> zipFilesToMemory(const std::vector<ZipInput>& files, const ZipWriteOptions& opt) {
  MemSink sink;
  if (Status st = Writer(sink, opt).run(files); !st.ok()) return st.error();
  return std::move(sink.data);
}
