// size_sweep: how the record size rule reads damaged White Pages files.
//
//   build/size_sweep [--seed S] [--variants N] FIXTURE_DIR
//
// Takes the real boards' files (FIXTURE_DIR/wp-board-202.sys and
// wp-board-194.sys, each also in the other layout) and wpgen databases of 1
// to 1,000 records in both sizes, damages each in many ways, and counts per
// kind of damage and record size how often the rule reads the file as the
// wrong size, refuses it, or reads it right. Clean files are counted too.
// A test tool: nothing of it is part of the program. Exit 1 when any file
// is read as the wrong size or a clean file is refused; with SIZE_SWEEP_KEEP
// naming a directory, each file read as the wrong size is written there.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/record_layout.hpp"
#include "support/record_size.hpp"
#include "wpgen/generator.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using quivant::NARROW_RECORD_SIZE;
using quivant::WIDE_RECORD_SIZE;

// A base file: its records, whole, of `size` bytes.
struct Base {
  std::string origin;
  std::size_t size;
  Bytes bytes;
  std::size_t records() const { return bytes.size() / size; }
};

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The same records in the other layout, by hand: the upper halves of the two
// dates (bytes 28-31 and 36-39 of a 202-byte record) dropped, or added as the
// sign of the lower halves.
Bytes narrowed(const Bytes& wide) {
  Bytes out;
  for (std::size_t at = 0; at + WIDE_RECORD_SIZE <= wide.size(); at += WIDE_RECORD_SIZE) {
    const auto r = wide.begin() + static_cast<std::ptrdiff_t>(at);
    out.insert(out.end(), r, r + 28);
    out.insert(out.end(), r + 32, r + 36);
    out.insert(out.end(), r + 40, r + WIDE_RECORD_SIZE);
  }
  return out;
}
Bytes widened(const Bytes& narrow) {
  Bytes out;
  for (std::size_t at = 0; at + NARROW_RECORD_SIZE <= narrow.size(); at += NARROW_RECORD_SIZE) {
    const auto r = narrow.begin() + static_cast<std::ptrdiff_t>(at);
    const std::uint8_t a_sign = (r[27] & 0x80) ? 0xFF : 0x00, t_sign = (r[31] & 0x80) ? 0xFF : 0x00;
    out.insert(out.end(), r, r + 28);
    out.insert(out.end(), 4, a_sign);
    out.insert(out.end(), r + 28, r + 32);
    out.insert(out.end(), 4, t_sign);
    out.insert(out.end(), r + 32, r + NARROW_RECORD_SIZE);
  }
  return out;
}

Bytes generated(std::uint64_t seed, std::uint64_t n, std::size_t size) {
  Bytes wide;
  quivant::wpgen::generate(seed, quivant::wpgen::Order::random, n,
                           [&](const quivant::WpBytes& b) { wide.insert(wide.end(), b.begin(), b.end()); });
  return size == WIDE_RECORD_SIZE ? wide : narrowed(wide);
}

using Rng = std::mt19937_64;
std::size_t pick(Rng& rng, std::size_t lo, std::size_t hi) {  // lo..hi inclusive
  return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
}
void random_bytes(Rng& rng, std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(rng());
}
void text_bytes(Rng& rng, std::uint8_t* p, std::size_t n) {
  static const char kText[] = "The quick brown fox jumps over the lazy dog. 73 de F6FBB, QSL via bureau! ";
  std::size_t from = pick(rng, 0, sizeof kText - 2);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(kText[(from + i) % (sizeof kText - 1)]);
}
std::uint8_t* record(Bytes& f, std::size_t size, std::size_t n) { return f.data() + n * size; }

// A kind of damage: changes a copy of the base's bytes. Where it cannot
// apply (too few records), it returns false.
struct Damage {
  const char* name;
  std::function<bool(Bytes&, std::size_t size, Rng&)> apply;
};

bool cut_mid_record(Bytes& f, std::size_t size, Rng& rng) {
  const std::size_t n = f.size() / size;
  if (n < 1) return false;
  // Mostly the last records; now and then anywhere.
  const std::size_t k = rng() % 4 == 0 ? pick(rng, 0, n - 1) : n - 1 - std::min(n - 1, pick(rng, 0, 2));
  f.resize(k * size + pick(rng, 1, size - 1));
  return true;
}

bool zero_record(Bytes& f, std::size_t size, Rng& rng) {
  const std::size_t n = f.size() / size;
  if (n < 1) return false;
  std::fill_n(record(f, size, pick(rng, 0, n - 1)), size, 0);
  return true;
}

bool damage_records(Bytes& f, std::size_t size, Rng& rng, std::size_t count) {
  const std::size_t n = f.size() / size;
  if (n < count || count == 0) return false;
  std::vector<std::size_t> all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = i;
  std::shuffle(all.begin(), all.end(), rng);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* r = record(f, size, all[i]);
    switch (rng() % 4) {
      case 0: random_bytes(rng, r, size); break;                    // all of it
      case 1: {                                                     // a stretch of it
        const std::size_t at = pick(rng, 0, size - 1);
        random_bytes(rng, r + at, pick(rng, 1, size - at));
        break;
      }
      case 2: {                                                     // text over it
        const std::size_t at = pick(rng, 0, size - 20);
        text_bytes(rng, r + at, pick(rng, 20, size - at));
        break;
      }
      default:                                                      // a few bytes flipped
        for (int b = 0; b < 8; ++b) r[pick(rng, 0, size - 1)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    }
  }
  return true;
}

const std::vector<Damage>& damages() {
  static const std::vector<Damage> all = {
      {"cut mid-record", cut_mid_record},
      {"one record of random bytes",
       [](Bytes& f, std::size_t size, Rng& rng) {
         const std::size_t n = f.size() / size;
         if (n < 1) return false;
         random_bytes(rng, record(f, size, pick(rng, 0, n - 1)), size);
         return true;
       }},
      {"the upper half of one date not 00/FF",
       [](Bytes& f, std::size_t size, Rng& rng) {
         const std::size_t n = f.size() / size;
         if (size != WIDE_RECORD_SIZE || n < 1) return false;
         std::uint8_t* half = record(f, size, pick(rng, 0, n - 1)) + (rng() % 2 ? 28 : 36);
         do random_bytes(rng, half, 4);
         while (std::all_of(half, half + 4, [&](std::uint8_t b) { return b == half[0]; }) &&
                (half[0] == 0 || half[0] == 0xFF));
         return true;
       }},
      {"20 to 200 bytes of text over one record",
       [](Bytes& f, std::size_t size, Rng& rng) {
         const std::size_t n = f.size() / size;
         if (n < 1) return false;
         const std::size_t at = pick(rng, 0, n - 1) * size + pick(rng, 0, size - 20);
         text_bytes(rng, f.data() + at, std::min(pick(rng, 20, 200), f.size() - at));
         return true;
       }},
      {"cut mid-record and one record zeroed",
       [](Bytes& f, std::size_t size, Rng& rng) {
         return f.size() / size >= 2 && cut_mid_record(f, size, rng) && zero_record(f, size, rng);
       }},
      {"a quarter of the records damaged",
       [](Bytes& f, std::size_t size, Rng& rng) {
         return damage_records(f, size, rng, std::max<std::size_t>(1, f.size() / size / 4));
       }},
      {"zeros at the start",
       [](Bytes& f, std::size_t size, Rng& rng) {
         const std::size_t n = f.size() / size;
         if (n < 2) return false;
         std::fill_n(f.begin(), pick(rng, 1, (n - 1) * size), 0);
         return true;
       }},
      // Further kinds.
      {"several damaged records",
       [](Bytes& f, std::size_t size, Rng& rng) {
         const std::size_t n = f.size() / size;
         return n >= 3 && damage_records(f, size, rng, pick(rng, 2, std::min<std::size_t>(8, n / 2 + 1)));
       }},
      {"half of the records damaged",
       [](Bytes& f, std::size_t size, Rng& rng) { return damage_records(f, size, rng, f.size() / size / 2); }},
      {"text over several records",
       [](Bytes& f, std::size_t size, Rng& rng) {
         const std::size_t n = f.size() / size;
         if (n < 3) return false;
         const std::size_t at = pick(rng, 0, f.size() - 1);
         text_bytes(rng, f.data() + at, std::min(pick(rng, 2 * size, std::min<std::size_t>(n / 2, 40) * size),
                                                 f.size() - at));
         return true;
       }},
      {"bytes lost mid-file",
       [](Bytes& f, std::size_t size, Rng& rng) {
         const std::size_t n = f.size() / size;
         if (n < 4) return false;
         const std::size_t at = pick(rng, size, f.size() - size), lost = pick(rng, 1, 3 * size);
         f.erase(f.begin() + static_cast<std::ptrdiff_t>(at),
                 f.begin() + static_cast<std::ptrdiff_t>(std::min(f.size(), at + lost)));
         return true;
       }},
      {"random bytes appended",
       [](Bytes& f, std::size_t, Rng& rng) {
         const std::size_t extra = pick(rng, 1, 600), at = f.size();
         f.resize(at + extra);
         random_bytes(rng, f.data() + at, extra);
         return true;
       }},
      {"zeros at the end",
       [](Bytes& f, std::size_t size, Rng& rng) {
         const std::size_t n = f.size() / size;
         if (n < 2) return false;
         const std::size_t zeros = pick(rng, 1, (n - 1) * size);
         std::fill(f.end() - static_cast<std::ptrdiff_t>(zeros), f.end(), 0);
         return true;
       }},
      {"one byte in fifty changed",
       [](Bytes& f, std::size_t, Rng& rng) {
         for (std::size_t i = 0; i < f.size(); ++i)
           if (rng() % 50 == 0) f[i] = static_cast<std::uint8_t>(rng());
         return !f.empty();
       }},
  };
  return all;
}

struct Count {
  std::uint64_t wrong = 0, refused = 0, right = 0;
  std::uint64_t total() const { return wrong + refused + right; }
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 29;
  std::size_t variants = 3;  // per base file and kind of damage
  std::string fixtures;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seed" && i + 1 < argc) seed = std::stoull(argv[++i]);
    else if (a == "--variants" && i + 1 < argc) variants = std::stoul(argv[++i]);
    else fixtures = a;
  }
  if (fixtures.empty()) {
    std::fprintf(stderr, "usage: size_sweep [--seed S] [--variants N] FIXTURE_DIR\n");
    return 2;
  }

  std::vector<Base> bases;
  const Bytes board202 = read_file(fixtures + "/wp-board-202.sys"), board194 = read_file(fixtures + "/wp-board-194.sys");
  if (board202.size() != 2020 || board194.size() != 3492) {
    std::fprintf(stderr, "size_sweep: the boards' files are not in %s\n", fixtures.c_str());
    return 2;
  }
  bases.push_back({"board 202", WIDE_RECORD_SIZE, board202});
  bases.push_back({"board 202 narrowed", NARROW_RECORD_SIZE, narrowed(board202)});
  bases.push_back({"board 194", NARROW_RECORD_SIZE, board194});
  bases.push_back({"board 194 widened", WIDE_RECORD_SIZE, widened(board194)});
  // wpgen databases of 1 to 1,000 records: every count up to 12, then
  // spread to 1,000.
  std::vector<std::uint64_t> counts;
  for (std::uint64_t n = 1; n <= 12; ++n) counts.push_back(n);
  for (std::uint64_t n = 13; n <= 1000; n = n * 5 / 4 + 1) counts.push_back(n);
  counts.push_back(1000);
  for (const std::uint64_t n : counts)
    for (const std::size_t size : {NARROW_RECORD_SIZE, WIDE_RECORD_SIZE})
      bases.push_back({"wpgen " + std::to_string(n), size, generated(seed + n, n, size)});
  // Larger files, whose records the rule judges in runs spread over them.
  for (const std::uint64_t n : {2500u, 20000u})
    for (const std::size_t size : {NARROW_RECORD_SIZE, WIDE_RECORD_SIZE})
      bases.push_back({"wpgen " + std::to_string(n), size, generated(seed + n, n, size)});
  // Boards that leave old text after a field's NUL: such records, read at
  // the wrong size, find a NUL-ended text in more places.
  for (const std::uint64_t n : {1u, 2u, 3u, 5u, 8u, 40u, 300u})
    for (const std::size_t size : {NARROW_RECORD_SIZE, WIDE_RECORD_SIZE}) {
      Bytes b = generated(seed * 7 + n, n, size);
      Rng stale(seed + n);
      const std::size_t texts = size == WIDE_RECORD_SIZE ? 40 : 32;
      for (std::size_t r = 0; r < n; ++r) {
        std::uint8_t* rec = record(b, size, r);
        for (const auto& [at, width] : {std::pair<std::size_t, std::size_t>{0, 7}, {7, 13}, {texts, 41},
                                         {texts + 41, 41}, {texts + 82, 9}, {texts + 91, 9}, {texts + 100, 31},
                                         {texts + 131, 31}}) {
          std::size_t end = 0;
          while (end < width && rec[at + end] != 0) ++end;
          if (end + 1 < width) text_bytes(stale, rec + at + end + 1, width - end - 1);
        }
      }
      bases.push_back({"wpgen " + std::to_string(n) + " with old text after the NULs", size, b});
    }

  std::map<std::pair<std::string, std::size_t>, Count> table;
  std::vector<std::string> order;
  std::vector<std::string> notes;
  Rng rng(seed);
  std::uint64_t no_whole_record = 0;
  const auto judge = [&](const std::string& kind, const Base& base, const Bytes& file) {
    // Damage that leaves no whole record of the file's own size leaves
    // nothing to read at either size: not counted.
    if (file.size() < base.size) {
      ++no_whole_record;
      return;
    }
    if (std::find(order.begin(), order.end(), kind) == order.end()) order.push_back(kind);
    Count& c = table[{kind, base.size}];
    const std::size_t told = quivant::read_record_size(file).size;
    if (told == base.size) {
      ++c.right;
    } else if (told == 0) {
      ++c.refused;
      if (notes.size() < 5000)
        notes.push_back("refused: " + kind + ", " + base.origin + " (" + std::to_string(base.size) + "), " +
                        std::to_string(file.size()) + " bytes");
    } else {
      ++c.wrong;
      if (const char* keep = std::getenv("SIZE_SWEEP_KEEP")) {
        std::ofstream out(std::string(keep) + "/wrong-" + std::to_string(c.wrong) + ".sys", std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      }
      notes.push_back("WRONG: " + kind + ", " + base.origin + " (" + std::to_string(base.size) + "), " +
                      std::to_string(file.size()) + " bytes");
    }
  };

  // Clean: every base, and each of the boards' files cut to each of its
  // whole-record prefixes.
  for (const Base& b : bases) judge("clean", b, b.bytes);
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t n = 1; n < bases[i].records(); ++n) {
      const Bytes prefix(bases[i].bytes.begin(), bases[i].bytes.begin() + static_cast<std::ptrdiff_t>(n * bases[i].size));
      judge("clean", bases[i], prefix);
    }
  // Several hundred more clean wpgen databases, other seeds, 1 to 1,000.
  for (std::uint64_t k = 0; k < 600; ++k) {
    const std::uint64_t n = 1 + (k * 7919) % 1000;
    const std::size_t size = k % 2 ? WIDE_RECORD_SIZE : NARROW_RECORD_SIZE;
    const Base b{"wpgen " + std::to_string(n) + " seed " + std::to_string(seed * 1000 + k), size,
                 generated(seed * 1000 + k, n, size)};
    judge("clean", b, b.bytes);
  }

  for (const Damage& d : damages())
    for (const Base& b : bases)
      for (std::size_t v = 0; v < variants; ++v) {
        Bytes file = b.bytes;
        if (d.apply(file, b.size, rng)) judge(d.name, b, file);
      }
  // Files of 1 to 10 records, each damaged by one kind at random.
  for (const Base& b : bases)
    for (std::size_t n = 1; n <= std::min<std::size_t>(10, b.records()); ++n)
      for (std::size_t v = 0; v < variants; ++v) {
        Bytes file(b.bytes.begin(), b.bytes.begin() + static_cast<std::ptrdiff_t>(n * b.size));
        const Damage& d = damages()[rng() % damages().size()];
        if (d.apply(file, b.size, rng)) judge("files of 1 to 10 records, one damage", b, file);
      }

  std::printf("| damage | size | files | wrong size | refused | right |\n|---|---|---|---|---|---|\n");
  Count all_damaged;
  bool failed = false;
  for (const std::string& kind : order)
    for (const std::size_t size : {NARROW_RECORD_SIZE, WIDE_RECORD_SIZE}) {
      const auto it = table.find({kind, size});
      if (it == table.end()) continue;
      const Count& c = it->second;
      std::printf("| %s | %zu | %llu | %llu | %llu | %llu |\n", kind.c_str(), size,
                  static_cast<unsigned long long>(c.total()), static_cast<unsigned long long>(c.wrong),
                  static_cast<unsigned long long>(c.refused), static_cast<unsigned long long>(c.right));
      failed = failed || c.wrong != 0 || (kind == "clean" && c.refused != 0);
      if (kind != "clean") {
        all_damaged.wrong += c.wrong;
        all_damaged.refused += c.refused;
        all_damaged.right += c.right;
      }
    }
  std::printf("| all damaged | | %llu | %llu | %llu | %llu |\n",
              static_cast<unsigned long long>(all_damaged.total()), static_cast<unsigned long long>(all_damaged.wrong),
              static_cast<unsigned long long>(all_damaged.refused), static_cast<unsigned long long>(all_damaged.right));
  std::printf("(%llu damaged files left no whole record of their size and are not counted)\n",
              static_cast<unsigned long long>(no_whole_record));
  for (const std::string& n : notes) std::printf("%s\n", n.c_str());
  return failed ? 1 : 0;
}
