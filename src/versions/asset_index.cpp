// The asset index reader, apart from the installation so that it can be
// fuzzed on its own.
#include <unordered_map>

#include "base/strings.h"
#include "versions/install.h"

namespace {

// Reads an asset index as it streams through the parser: a document tree of
// its thousands of "objects" keys costs more than the rest of the planning.
// Same reading as the lenient field readers over the whole document: a key
// given twice keeps its first place and its last value, a field of another
// type reads as empty, entries that are not objects are left out.
class IndexReader : public nlohmann::json_sax<Json> {
 public:
  AssetIndexFile out;
  bool topIsObject = false;
  std::string error;

  bool null() override { return scalar(Kind::Other); }
  bool boolean(bool v) override {
    flag_ = v;
    return scalar(Kind::Bool);
  }
  bool number_integer(number_integer_t v) override {
    num_ = v;
    return scalar(Kind::Number);
  }
  bool number_unsigned(number_unsigned_t v) override {
    num_ = static_cast<int64_t>(v);
    return scalar(Kind::Number);
  }
  bool number_float(number_float_t v, const string_t&) override {
    num_ = truncatedInt(v);
    return scalar(Kind::Number);
  }
  bool string(string_t& v) override {
    str_ = std::move(v);
    return scalar(Kind::String);
  }
  bool binary(binary_t&) override { return scalar(Kind::Other); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topIsObject = true;
    if (depth_ == 1 && key1_ == "objects") {
      inObjects_ = true;
      out.objects.clear();
      alive_.clear();
      where_.clear();
    } else if (depth_ == 2 && inObjects_) {
      entryOpen_ = true;
      hash_.clear();
      size_ = 0;
    } else {
      scalar(Kind::Other);
    }
    depth_++;
    return true;
  }
  bool end_object() override {
    depth_--;
    if (depth_ == 2 && entryOpen_) {
      entryOpen_ = false;
      put(AssetObject{name_, hash_, size_});
    }
    if (depth_ == 1) inObjects_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    scalar(Kind::Other);
    depth_++;
    return true;
  }
  bool end_array() override {
    depth_--;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1)
      key1_ = k;
    else if (depth_ == 2 && inObjects_)
      name_ = k;
    else if (depth_ == 3 && entryOpen_)
      key3_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  enum class Kind { Bool, Number, String, Other };

  // A value (or the start of a container) at the current depth.
  bool scalar(Kind kind) {
    if (depth_ == 1) {
      if (key1_ == "virtual")
        out.Virtual = kind == Kind::Bool && flag_;
      else if (key1_ == "map_to_resources")
        out.MapToResources = kind == Kind::Bool && flag_;
      else if (key1_ == "objects") {
        out.objects.clear();
        alive_.clear();
        where_.clear();
      }
    } else if (depth_ == 2 && inObjects_) {
      drop(name_);
    } else if (depth_ == 3 && entryOpen_) {
      if (key3_ == "hash")
        hash_ = kind == Kind::String ? str_ : std::string();
      else if (key3_ == "size")
        size_ = kind == Kind::Number ? num_ : 0;
    }
    return true;
  }
  void put(AssetObject o) {
    auto [it, fresh] = where_.try_emplace(o.name, out.objects.size());
    if (fresh) {
      out.objects.push_back(std::move(o));
      alive_.push_back(true);
    } else {
      out.objects[it->second] = std::move(o);
      alive_[it->second] = true;
    }
  }
  // A name whose last value is not an object has no entry, but holds its place.
  void drop(const std::string& name) {
    auto [it, fresh] = where_.try_emplace(name, out.objects.size());
    if (fresh) {
      out.objects.push_back(AssetObject{name, {}, 0});
      alive_.push_back(false);
    } else {
      alive_[it->second] = false;
    }
  }

 public:
  std::vector<AssetObject> objects() {
    std::vector<AssetObject> kept;
    kept.reserve(out.objects.size());
    for (size_t i = 0; i < out.objects.size(); i++)
      if (alive_[i]) kept.push_back(std::move(out.objects[i]));
    return kept;
  }

 private:
  int depth_ = 0;
  bool inObjects_ = false, entryOpen_ = false, flag_ = false;
  int64_t num_ = 0, size_ = 0;
  std::string str_, key1_, key3_, name_, hash_;
  std::unordered_map<std::string, size_t> where_;
  std::vector<bool> alive_;
};

}  // namespace

Result<AssetIndexFile> parseAssetIndex(const std::string& text) {
  IndexReader r;
  if (!Json::sax_parse(text, &r)) return err(r.error.empty() ? std::string("资源索引格式错误") : r.error);
  if (!r.topIsObject) return err("资源索引格式错误");
  r.out.objects = r.objects();
  return std::move(r.out);
}
