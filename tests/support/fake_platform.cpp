#include "support/fake_platform.hpp"

#include <algorithm>
#include <stdexcept>

#include "support/text_routines.hpp"

namespace quivant::testing {
namespace {

// Writes are held until the next flush, as a real file's buffer holds them:
// a failed flush loses them. Reads see them at once.
class FakeRecordFile final : public RecordFile {
 public:
  FakeRecordFile(FakePlatform& fs, std::shared_ptr<FakeNode> node, std::string name)
      : fs_(fs), node_(std::move(node)), name_(std::move(name)) {}
  ~FakeRecordFile() override { (void)apply(); }
  const std::string& name() const override { return name_; }
  std::int64_t size() override {
    if ((!pending_.empty() && !flush()) || fs_.fails(Op::size, name_)) return -1;
    return static_cast<std::int64_t>(node_->data.size() / WP_RECORD_SIZE);
  }
  std::int64_t position() const override { return pos_; }
  void seek(std::int64_t record) override { pos_ = record; }
  bool read(WpBytes& out) override {
    if (fs_.fails(Op::read, name_)) return false;
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
      if (it->first == pos_) {
        out = it->second;
        ++pos_;
        return true;
      }
    }
    const auto at = static_cast<std::size_t>(pos_) * WP_RECORD_SIZE;
    if (at + WP_RECORD_SIZE > node_->data.size()) return false;
    std::copy_n(node_->data.begin() + static_cast<std::ptrdiff_t>(at), WP_RECORD_SIZE, out.begin());
    ++pos_;
    return true;
  }
  bool write(const WpBytes& in) override {
    if (fs_.fails(Op::write, name_)) return false;
    pending_.emplace_back(pos_, in);
    ++pos_;
    return true;
  }
  bool flush() override {
    if (fs_.fails(Op::flush, name_)) {
      pending_.clear();
      return false;
    }
    return apply();
  }
  bool sync() override { return flush() && !fs_.fails(Op::sync, name_); }
  bool close() override { return flush() && !fs_.fails(Op::close, name_); }

 private:
  bool apply() {
    for (const auto& [record, bytes] : pending_) {
      const auto at = static_cast<std::size_t>(record) * WP_RECORD_SIZE;
      if (node_->data.size() < at + WP_RECORD_SIZE) node_->data.resize(at + WP_RECORD_SIZE);
      std::copy(bytes.begin(), bytes.end(), node_->data.begin() + static_cast<std::ptrdiff_t>(at));
    }
    pending_.clear();
    return true;
  }

  FakePlatform& fs_;
  std::shared_ptr<FakeNode> node_;
  std::string name_;
  std::int64_t pos_ = 0;
  std::vector<std::pair<std::int64_t, WpBytes>> pending_;
};

class FakeTextFile final : public TextFile {
 public:
  FakeTextFile(FakePlatform& fs, std::shared_ptr<FakeNode> node, std::string name)
      : fs_(fs), node_(std::move(node)), name_(std::move(name)) {}
  ~FakeTextFile() override { apply(); }
  const std::string& name() const override { return name_; }
  bool write(std::string_view text) override {
    if (fs_.fails(Op::write, name_)) return false;
    pending_.append(text);
    return true;
  }
  bool flush() override {
    if (fs_.fails(Op::flush, name_)) {
      pending_.clear();
      return false;
    }
    apply();
    return true;
  }
  bool sync() override { return flush() && !fs_.fails(Op::sync, name_); }
  bool close() override { return flush() && !fs_.fails(Op::close, name_); }

 private:
  void apply() {
    node_->data.insert(node_->data.end(), pending_.begin(), pending_.end());
    pending_.clear();
  }

  FakePlatform& fs_;
  std::shared_ptr<FakeNode> node_;
  std::string name_;
  std::string pending_;
};

class ConsoleFile final : public TextFile {
 public:
  explicit ConsoleFile(std::string& out) : out_(out) {}
  const std::string& name() const override { return name_; }
  bool write(std::string_view text) override {
    out_.append(text);
    return true;
  }
  bool flush() override { return true; }
  bool sync() override { return true; }
  bool close() override { return true; }

 private:
  std::string& out_;
  std::string name_ = "standard output";
};

}  // namespace

FakePlatform::FakePlatform(std::vector<std::string> args, std::string program)
    : console_(std::make_unique<ConsoleFile>(out)) {
  parameters_.push_back(std::move(program));
  for (auto& a : args) parameters_.push_back(std::move(a));
}

std::string FakePlatform::key(const std::string& name) const {
  if (!fold_case) return name;
  std::string k = name;
  for (char& c : k) c = UPCASE(c);
  return k;
}

std::shared_ptr<FakeNode> FakePlatform::node(const std::string& name) const {
  const auto it = files.find(key(name));
  return it == files.end() ? nullptr : it->second;
}

void FakePlatform::record(const std::string& call) {
  calls.push_back(call);
  if (after_call) after_call(call);
}

void FakePlatform::put(const std::string& name, std::vector<std::uint8_t> data) {
  auto n = std::make_shared<FakeNode>();
  n->data = std::move(data);
  files[key(name)] = std::move(n);
}

bool FakePlatform::exists(const std::string& name) const { return node(name) != nullptr; }

const std::vector<std::uint8_t>& FakePlatform::data(const std::string& name) const {
  const auto n = node(name);
  if (!n) throw std::runtime_error("no file " + name);
  return n->data;
}

std::string FakePlatform::text(const std::string& name) const {
  const auto& d = data(name);
  return std::string(d.begin(), d.end());
}

const char* op_name(Op op) {
  switch (op) {
    case Op::read: return "read";
    case Op::write: return "write";
    case Op::flush: return "flush";
    case Op::sync: return "sync";
    case Op::close: return "close";
    case Op::size: return "size";
    case Op::open: return "open";
    case Op::create: return "create";
    case Op::erase: return "erase";
    case Op::rename: return "rename";
    case Op::link: return "link";
    case Op::replace: return "replace";
  }
  return "?";
}

int FakePlatform::count(Op op, const std::string& file) const {
  int n = 0;
  for (const auto& [site, calls] : counts_)
    if (site.first == op && (file.empty() || site.second == key(file))) n += calls;
  return n;
}

bool FakePlatform::fails(Op op, const std::string& file) {
  ++counts_[{op, key(file)}];
  bool fail = false;
  for (Fault& f : faults) {
    if (f.op != op || (!f.file.empty() && key(f.file) != key(file))) continue;
    if (++f.seen == f.nth) fail = true;
  }
  return fail;
}

int FakePlatform::overlay_init(const std::string& path) {
  overlay_names.push_back(path);
  return overlay_names.size() == 1 ? overlay_result_first : overlay_result_second;
}

std::unique_ptr<RecordFile> FakePlatform::open_record_file(const std::string& name) {
  auto n = node(name);
  if (!n || unopenable.count(name) || fails(Op::open, name)) return nullptr;
  return std::make_unique<FakeRecordFile>(*this, n, name);
}

std::unique_ptr<RecordFile> FakePlatform::create_record_file(const std::string& name) {
  if (uncreatable.count(name) || fails(Op::create, name)) return nullptr;
  auto n = node(name);
  if (n) {
    n->data.clear();
  } else {
    n = std::make_shared<FakeNode>();
    files[key(name)] = n;
  }
  return std::make_unique<FakeRecordFile>(*this, n, name);
}

std::unique_ptr<TextFile> FakePlatform::create_text_file(const std::string& name) {
  if (uncreatable.count(name) || fails(Op::create, name)) return nullptr;
  auto n = node(name);
  if (n) {
    n->data.clear();
  } else {
    n = std::make_shared<FakeNode>();
    files[key(name)] = n;
  }
  return std::make_unique<FakeTextFile>(*this, n, name);
}

bool FakePlatform::erase(const std::string& name) {
  bool ok = false;
  if (exists(name) && !undeletable.count(name) && !fails(Op::erase, name)) {
    files.erase(key(name));
    ok = true;
  }
  record("erase " + name + (ok ? "" : " (failed)"));
  return ok;
}

bool FakePlatform::rename(const std::string& from, const std::string& to) {
  bool ok = false;
  if (exists(from) && !exists(to) && !fails(Op::rename, from)) {
    auto n = node(from);
    files.erase(key(from));
    files[key(to)] = n;
    ok = true;
  }
  record("rename " + from + " " + to + (ok ? "" : " (failed)"));
  return ok;
}

bool FakePlatform::link(const std::string& existing, const std::string& new_name) {
  bool ok = false;
  if (hard_links && exists(existing) && !exists(new_name) && !fails(Op::link, existing)) {
    files[key(new_name)] = node(existing);
    ok = true;
  }
  record("link " + existing + " " + new_name + (ok ? "" : " (failed)"));
  return ok;
}

bool FakePlatform::replace(const std::string& from, const std::string& to) {
  bool ok = false;
  if (exists(from) && !fails(Op::replace, from)) {
    auto n = node(from);
    files.erase(key(from));
    files[key(to)] = n;
    ok = true;
  }
  record("replace " + from + " " + to + (ok ? "" : " (failed)"));
  return ok;
}

bool FakePlatform::same_file(const std::string& a, const std::string& b) {
  const auto na = node(a), nb = node(b);
  return na && na == nb;
}

bool FakePlatform::copy_attributes(const std::string& from, const std::string& to) {
  const auto nf = node(from), nt = node(to);
  if (!nf || !nt) return false;
  nt->mode = nf->mode;
  return true;
}

}  // namespace quivant::testing
