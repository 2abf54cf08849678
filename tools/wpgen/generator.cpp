#include "wpgen/generator.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

namespace quivant::wpgen {
namespace {

using Words = std::span<const std::string_view>;

struct Country {
  Words prefixes;
  unsigned min_suffix, max_suffix;  // letters after the prefix
  Words bbs_prefixes;               // three characters each, so three letters follow
  Words regions;
  std::string_view code;
  std::string_view continent;
  std::string_view zip;  // pattern: "9" a digit, "A" a letter, the rest as it stands
  Words cities;
};

// Accented letters are code page 437 (0x81 u-umlaut, 0x82 e-acute, 0x84
// a-umlaut, 0x87 c-cedilla, 0x8A e-grave, 0x8E A-umlaut, 0x90 E-acute,
// 0x94 o-umlaut, 0x99 O-umlaut, 0xA0 a-acute, 0xA4 n-tilde); the string pieces
// are split after each escape so that no letter is taken for a hex digit.
constexpr std::string_view FR_PREFIXES[] = {"F1", "F4", "F5", "F6", "F8"};
constexpr std::string_view FR_BBS[] = {"F6K", "F5K"};
constexpr std::string_view FR_REGIONS[] = {"FMLR", "FRPA", "FAQI", "#75", "#13", "FBRE"};
constexpr std::string_view FR_CITIES[] = {"PARIS", "Saint-\x90" "tienne", "aix-en-provence", "LYON",
                                          "Orl\x82" "ans", "BOURG_EN_BRESSE", "St. Malo"};
constexpr std::string_view GB_PREFIXES[] = {"G0", "G3", "G4", "G8", "M0", "M1", "2E0"};
constexpr std::string_view GB_BBS[] = {"GB7", "GB3"};
constexpr std::string_view GB_REGIONS[] = {"#32", "#42", "#24", "#11", "#SCOT"};
constexpr std::string_view GB_CITIES[] = {"STRATFORD-UPON-AVON", "st. albans", "London", "Milton_Keynes",
                                          "NEWCASTLE UPON TYNE", "bath"};
constexpr std::string_view DE_PREFIXES[] = {"DL1", "DL3", "DK5", "DJ2", "DH6", "DF1", "DG3"};
constexpr std::string_view DE_BBS[] = {"DB0", "DK0"};
constexpr std::string_view DE_REGIONS[] = {"#BAY", "#NRW", "#HH", "#BW", "#SAX"};
constexpr std::string_view DE_CITIES[] = {"M\x81" "nchen", "K\x94" "ln", "Frankfurt am Main", "D\x81" "sseldorf",
                                          "HAMBURG", "n\x81" "rnberg"};
constexpr std::string_view US_PREFIXES[] = {"K1", "K6", "W1", "W4", "N2", "N7", "KA9", "KB2", "WA6", "WB4", "KD0"};
constexpr std::string_view US_BBS[] = {"W6B", "N4B", "K0B"};
constexpr std::string_view US_REGIONS[] = {"#NCA.CA", "#SOCA.CA", "#NEOH.OH", "#WPA.PA", "#NTX.TX"};
constexpr std::string_view US_CITIES[] = {"new_york", "San Jose", "SALT LAKE CITY", "st. louis", "Boston",
                                          "2ND AVENUE"};
constexpr std::string_view CA_PREFIXES[] = {"VE3", "VE2", "VA3", "VE7"};
constexpr std::string_view CA_BBS[] = {"VE3", "VE2"};
constexpr std::string_view CA_REGIONS[] = {"#SON.ON", "#EON.ON", "QC", "BC"};
constexpr std::string_view CA_CITIES[] = {"Montr\x82" "al", "QU\x82" "BEC", "toronto", "Trois-Rivi\x8a" "res"};
constexpr std::string_view JP_PREFIXES[] = {"JA1", "JH1", "JR1", "JE1", "JA3"};
constexpr std::string_view JP_BBS[] = {"JA1", "JE3"};
constexpr std::string_view JP_REGIONS[] = {"#TOK", "#OSK", "#KNG"};
constexpr std::string_view JP_CITIES[] = {"TOKYO", "Osaka", "yokohama", "Kita_Kyushu"};
constexpr std::string_view NL_PREFIXES[] = {"PA3", "PA0", "PD0", "PE1"};
constexpr std::string_view NL_BBS[] = {"PI8", "PI1"};
constexpr std::string_view NL_REGIONS[] = {"#ZH", "#NH", "#UT", "#GLD"};
constexpr std::string_view NL_CITIES[] = {"Den Haag", "'s-Hertogenbosch", "AMSTERDAM", "utrecht"};
constexpr std::string_view BE_PREFIXES[] = {"ON4", "ON5", "ON6", "ON7"};
constexpr std::string_view BE_BBS[] = {"ON0", "ON1"};
constexpr std::string_view BE_REGIONS[] = {"#BXL", "#ANR", "#LG"};
constexpr std::string_view BE_CITIES[] = {"Li\x8a" "ge", "BRUXELLES", "antwerpen", "Sint-Niklaas"};
constexpr std::string_view ES_PREFIXES[] = {"EA1", "EA3", "EA4", "EA5", "EA7"};
constexpr std::string_view ES_BBS[] = {"ED3", "ED4"};
constexpr std::string_view ES_REGIONS[] = {"#CAT", "#MAD", "#AND"};
constexpr std::string_view ES_CITIES[] = {"LA CORU\xA5" "A", "M\xA0" "laga", "barcelona", "Alcal\xA0" " de Henares"};
constexpr std::string_view IT_PREFIXES[] = {"I1", "I2", "IK2", "IZ1", "IW3"};
constexpr std::string_view IT_BBS[] = {"IR2", "IR5"};
constexpr std::string_view IT_REGIONS[] = {"#MI", "#TO", "#RM"};
constexpr std::string_view IT_CITIES[] = {"MILANO", "Reggio nell'Emilia", "torino", "San_Remo"};
constexpr std::string_view CH_PREFIXES[] = {"HB9", "HB3"};
constexpr std::string_view CH_BBS[] = {"HB0", "HE9"};
constexpr std::string_view CH_REGIONS[] = {"#ZH", "#GE", "#BE"};
constexpr std::string_view CH_CITIES[] = {"Z\x81" "rich", "GEN\x8A" "VE", "bern", "La Chaux-de-Fonds"};
constexpr std::string_view SE_PREFIXES[] = {"SM5", "SM0", "SA6", "SM7"};
constexpr std::string_view SE_BBS[] = {"SK0", "SK6"};
constexpr std::string_view SE_REGIONS[] = {"#STO", "#GBG"};
constexpr std::string_view SE_CITIES[] = {"G\x94" "teborg", "MALM\x99", "stockholm", "V\x84" "ster\x86" "s"};

constexpr Country COUNTRIES[] = {
    {FR_PREFIXES, 2, 3, FR_BBS, FR_REGIONS, "FRA", "EU", "99999", FR_CITIES},
    {GB_PREFIXES, 2, 3, GB_BBS, GB_REGIONS, "GBR", "EU", "AA9A 9AA", GB_CITIES},
    {DE_PREFIXES, 2, 3, DE_BBS, DE_REGIONS, "DEU", "EU", "99999", DE_CITIES},
    {US_PREFIXES, 1, 3, US_BBS, US_REGIONS, "USA", "NOAM", "99999", US_CITIES},
    {CA_PREFIXES, 2, 3, CA_BBS, CA_REGIONS, "CAN", "NOAM", "A9A 9A9", CA_CITIES},
    {JP_PREFIXES, 3, 3, JP_BBS, JP_REGIONS, "JPN", "AS", "999-9999", JP_CITIES},
    {NL_PREFIXES, 2, 3, NL_BBS, NL_REGIONS, "NLD", "EU", "9999 AA", NL_CITIES},
    {BE_PREFIXES, 2, 3, BE_BBS, BE_REGIONS, "BEL", "EU", "9999", BE_CITIES},
    {ES_PREFIXES, 2, 3, ES_BBS, ES_REGIONS, "ESP", "EU", "99999", ES_CITIES},
    {IT_PREFIXES, 2, 3, IT_BBS, IT_REGIONS, "ITA", "EU", "99999", IT_CITIES},
    {CH_PREFIXES, 2, 3, CH_BBS, CH_REGIONS, "CHE", "EU", "9999", CH_CITIES},
    {SE_PREFIXES, 2, 3, SE_BBS, SE_REGIONS, "SWE", "EU", "999 99", SE_CITIES},
};
constexpr std::uint32_t COUNTRY_COUNT = std::size(COUNTRIES);

constexpr std::string_view NAMES[] = {
    "JEAN",        "jean-paul", "Marie Claire", "PIERRE",   "Fran\x87" "ois", "Ren\x82",     "J\x81" "rgen",
    "Hans",        "KLAUS",     "mary_ann",     "o'neil,pat", "Bob",        "JOHN SMITH",  "Sue",
    "Jos\x82",     "Nu\xA4" "ez", "S\x94" "ren", "Bj\x94" "rn", "Ingrid",   "Takeshi",     "HIROSHI",
    "Wim",         "Piet-Jan",  "Luc",          "Giuseppe", "ANGELA",      "Fran\x87" "oise", "\x90" "mile",
    "Ana",         "Ben",       "Chris",        "dave",     "Eric",        "McDONALD",    "Al"};

// A record's part in the database, drawn first so that the callsign (and so
// the sort key) is known before the rest of the record.
enum class Role { bbs, station, bare_home, bad_callsign, no_home, unrepairable };

// A bounded text buffer: longer additions are cut.
class Text {
 public:
  Text() = default;
  explicit Text(std::string_view s) { add(s); }
  Text& add(std::string_view s) {
    const std::size_t n = std::min(s.size(), buf_.size() - len_);
    std::memcpy(buf_.data() + len_, s.data(), n);
    len_ += n;
    return *this;
  }
  Text& add(char c) { return add(std::string_view(&c, 1)); }
  std::string_view view() const { return {buf_.data(), len_}; }
  std::size_t size() const { return len_; }
  char& operator[](std::size_t i) { return buf_[i]; }
  void clear() { len_ = 0; }

 private:
  std::array<char, 64> buf_{};
  std::size_t len_ = 0;
};

template <typename T>
const T& pick(std::span<const T> items, Prng& rng) {
  return items[rng.below(static_cast<std::uint32_t>(items.size()))];
}

char letter(Prng& rng) { return static_cast<char>('A' + rng.below(26)); }

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
char to_upper(char c) { return is_lower(c) ? static_cast<char>(c - 32) : c; }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c + 32) : c; }

// Operators type in every case; only ASCII letters are changed.
Text mixed_case(std::string_view s, Prng& rng) {
  Text t(s);
  const std::uint32_t style = rng.below(100);
  if (style < 40) return t;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (style < 65) {
      t[i] = to_upper(t[i]);
    } else if (style < 85) {
      t[i] = to_lower(t[i]);
    } else {
      const bool first = i == 0 || !(is_upper(t[i - 1]) || is_lower(t[i - 1]));
      t[i] = first ? to_upper(t[i]) : to_lower(t[i]);
    }
  }
  return t;
}

Text zip_code(const Country& c, Prng& rng) {
  Text t;
  const bool lower = rng.chance(200);
  const char blank = rng.chance(150) ? '_' : ' ';
  for (const char p : c.zip) {
    if (p == '9') {
      t.add(static_cast<char>('0' + rng.below(10)));
    } else if (p == 'A') {
      t.add(lower ? to_lower(letter(rng)) : letter(rng));
    } else {
      t.add(p == ' ' ? blank : p);
    }
  }
  return t;
}

// Prefix and suffix letters; with an SSID the callsign is cut to four
// characters so that "-n" still fits in six.
Text station_callsign(const Country& c, Prng& rng) {
  const std::string_view prefix = pick(c.prefixes, rng);
  const bool ssid = rng.chance(30);
  std::size_t letters = c.min_suffix + rng.below(c.max_suffix - c.min_suffix + 1);
  const std::size_t room = (ssid ? 4 : 6) - prefix.size();
  letters = std::max<std::size_t>(1, std::min(letters, room));
  Text t(prefix);
  for (std::size_t i = 0; i < letters; ++i) t.add(letter(rng));
  if (ssid) t.add('-').add(static_cast<char>('1' + rng.below(9)));
  return t;
}

// How an operator wrote the address of his BBS: as it stands, in another
// case, with commas, stray separators at the ends, or behind his own "CALL@".
Text written_address(std::string_view address, std::string_view callsign, Prng& rng) {
  const std::uint32_t form = rng.below(100);
  Text t;
  if (form < 70) return Text(address);
  if (form < 78) {
    t.add(address);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = to_lower(t[i]);
  } else if (form < 83) {
    t.add(address);
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i] == '.') t[i] = ',';
  } else if (form < 87) {
    t.add(address).add(rng.chance(500) ? "." : ",");
  } else if (form < 91) {
    t.add('.').add(address);
  } else if (form < 96 && callsign.size() + 1 + address.size() <= 40) {
    t.add(callsign).add('@').add(address);
  } else {
    return mixed_case(address, rng);
  }
  return t;
}

constexpr std::uint32_t kFilterBits = 1u << 20;
std::uint32_t filter_bit(std::uint32_t key) { return (key * 0x9E3779B1u) >> 12; }

// The BBS callsign of an address: the text before its first dot.
std::string_view callsign_part(std::string_view address) { return address.substr(0, address.find('.')); }

}  // namespace

struct Generator::Identity {
  Role role = Role::station;
  const Country* country = nullptr;
  const Bbs* own_bbs = nullptr;  // for Role::bbs
  Text callsign;
};

Generator::Generator(std::uint64_t seed, std::uint64_t count) : seed_(seed), count_(count) {
  // Dates run over about 32 years, or one second apart for a huge database.
  date_step_ = static_cast<std::int32_t>(
      std::clamp<std::uint64_t>(count == 0 ? 1 : 1'000'000'000ull / count, 1, 3600));
  const std::uint64_t bbs_count = std::min<std::uint64_t>(count == 0 ? 0 : std::max<std::uint64_t>(1, count / 50), 20000);
  bbs_.reserve(bbs_count);
  for (std::uint64_t j = 0; j < bbs_count; ++j) {
    // Country, prefix and suffix follow from j alone, so the callsigns are unique:
    // 12 countries x 2 or 3 prefixes x 17576 suffixes is far more than 20000.
    const Country& c = COUNTRIES[j % COUNTRY_COUNT];
    const std::uint64_t r = j / COUNTRY_COUNT;
    std::string callsign(c.bbs_prefixes[r % c.bbs_prefixes.size()]);
    std::uint64_t q = r / c.bbs_prefixes.size();
    std::string suffix(3, 'A');
    for (int k = 2; k >= 0; --k, q /= 26) suffix[static_cast<std::size_t>(k)] = static_cast<char>('A' + q % 26);
    callsign += suffix;
    Prng rng(seed ^ (0xA0761D6478BD642Full * (j + 1)));
    std::string address = callsign;
    address += '.';
    address += pick(c.regions, rng);
    address += '.';
    address += c.code;
    address += '.';
    address += c.continent;
    // Own records spread evenly over the file, the first one not at record 0.
    const std::uint64_t record = (2 * j + 1) * count / (2 * bbs_count);
    bbs_.push_back({callsign, address, record});
    bbs_keys_.push_back(static_cast<std::uint32_t>(ENCODE(callsign)));
  }
  std::sort(bbs_keys_.begin(), bbs_keys_.end());
  bbs_bits_.assign(kFilterBits / 64, 0);
  for (const std::uint32_t k : bbs_keys_) bbs_bits_[filter_bit(k) / 64] |= std::uint64_t{1} << (filter_bit(k) % 64);
}

bool Generator::is_bbs_key(Key key) const {
  const auto k = static_cast<std::uint32_t>(key);
  if (!(bbs_bits_[filter_bit(k) / 64] >> (filter_bit(k) % 64) & 1)) return false;
  return std::binary_search(bbs_keys_.begin(), bbs_keys_.end(), k);
}

const Bbs* Generator::own_bbs(std::uint64_t i) const {
  // BBS j owns record (2j + 1) * count / (2 * bbs); as these are at least one
  // apart, only j = i * bbs / count and its two neighbours can own record i.
  const std::uint64_t n = bbs_.size();
  if (n == 0) return nullptr;
  const std::uint64_t j = i * n / count_;
  for (std::uint64_t k = j == 0 ? 0 : j - 1; k <= j + 1 && k < n; ++k)
    if (bbs_[k].record == i) return &bbs_[k];
  return nullptr;
}

Generator::Identity Generator::identity(std::uint64_t i, Prng& rng) const {
  Identity id;
  if (const Bbs* own = own_bbs(i)) {
    id.role = Role::bbs;
    id.own_bbs = own;
    id.country = &COUNTRIES[static_cast<std::size_t>(own - bbs_.data()) % COUNTRY_COUNT];
    id.callsign.add(own->callsign);
    return id;
  }
  const std::uint32_t r = rng.below(1000);
  id.role = r < 905   ? Role::station
            : r < 955 ? Role::bare_home
            : r < 975 ? Role::bad_callsign
            : r < 985 ? Role::no_home
                      : Role::unrepairable;
  id.country = &COUNTRIES[rng.below(COUNTRY_COUNT)];
  // A station never shares a key with a BBS, so that a home BBS lookup finds
  // the BBS's own record.
  do {
    id.callsign = station_callsign(*id.country, rng);
  } while (is_bbs_key(ENCODE(id.callsign.view())));

  if (id.role == Role::bad_callsign) {
    const std::uint32_t form = rng.below(4);
    if (form == 0 && is_upper(id.callsign[0])) {
      for (std::size_t k = 0; k < id.callsign.size(); ++k) id.callsign[k] = to_lower(id.callsign[k]);
    } else if (form == 1) {
      id.callsign.clear();
    } else {
      Text marked;
      marked.add(form == 2 ? " " : "/").add(id.callsign.view().substr(0, 5));
      id.callsign = marked;
    }
  } else if (rng.chance(5)) {
    // Typed partly in lower case behind a capital first letter: still indexed,
    // by the capitals before the first small letter.
    for (std::size_t k = 1; k < id.callsign.size(); ++k) id.callsign[k] = to_lower(id.callsign[k]);
  }
  return id;
}

Key Generator::key(std::uint64_t i) const {
  Prng rng(seed_ ^ (0xD1B54A32D192ED03ull * (i + 1)));
  return ENCODE(identity(i, rng).callsign.view());
}

WP_REC Generator::record(std::uint64_t i) const {
  Prng rng(seed_ ^ (0xD1B54A32D192ED03ull * (i + 1)));
  const Identity id = identity(i, rng);
  const Country& c = *id.country;
  WP_REC r;
  r.CALLSIGN.assign(id.callsign.view());
  r.NAME.assign(mixed_case(pick(Words(NAMES), rng), rng).view());
  r.SPARE = rng.chance(900) ? '\0' : ' ';
  static constexpr char MARKS[] = {'\0', '\0', '\0', 'I', 'U', 'E', ' '};
  r.CHANGED = MARKS[rng.below(sizeof MARKS)];
  r.SEEN = static_cast<std::uint16_t>(rng.chance(900) ? rng.below(40) : rng.below(65536));
  r.A_DATE = FIRST_DATE + static_cast<std::int32_t>(i) * date_step_ + static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(date_step_)));
  r.T_DATE = rng.chance(150) ? 0 : r.A_DATE - static_cast<std::int32_t>(rng.below(20'000'000));

  // The BBS of a station: one of its own country where there are enough.
  const auto home_bbs = [&]() -> const Bbs& {
    const auto n = static_cast<std::uint32_t>(bbs_.size());
    if (n < COUNTRY_COUNT) return bbs_[rng.below(n)];
    const auto country = static_cast<std::uint32_t>(&c - COUNTRIES);
    return bbs_[country + COUNTRY_COUNT * rng.below((n - country + COUNTRY_COUNT - 1) / COUNTRY_COUNT)];
  };
  const std::string_view callsign = id.callsign.view();

  Text a_home, t_home;
  switch (id.role) {
    case Role::bbs: {
      a_home = rng.chance(900) ? Text(id.own_bbs->address) : written_address(id.own_bbs->address, "", rng);
      if (rng.chance(700)) t_home = Text(id.own_bbs->address);
      break;
    }
    case Role::station:
    case Role::bad_callsign: {
      const Bbs& bbs = home_bbs();
      a_home = written_address(bbs.address, callsign, rng);
      const std::uint32_t t = rng.below(100);
      if (t < 60) {
        t_home = a_home;
      } else if (t < 80) {
        // left empty
      } else if (t < 95) {
        t_home = Text(home_bbs().address);  // the station moved
      } else {
        t_home = Text(callsign_part(bbs.address));
      }
      break;
    }
    case Role::bare_home: {
      const std::string_view address = home_bbs().address;
      const std::string_view bbs = callsign_part(address);
      const std::uint32_t form = rng.below(100);
      if (form < 50) {
        a_home = Text(bbs);
      } else if (form < 70) {
        t_home = Text(bbs);
      } else if (form < 85) {
        a_home.add(bbs).add('.').add(c.code);
      } else {
        // Two dots in a row: malformed, but the callsign part is still good.
        a_home.add(bbs).add("..").add(address.substr(bbs.size() + 1));
      }
      break;
    }
    case Role::no_home: {
      static constexpr std::string_view EMPTY_FORMS[] = {"", "", "@", ".,.", ":"};
      a_home = Text(pick(Words(EMPTY_FORMS), rng));
      if (a_home.size() == 0 && rng.chance(500)) a_home.add(callsign).add('@');
      break;
    }
    case Role::unrepairable: {
      const std::uint32_t form = rng.below(3);
      if (form == 0) {
        a_home = Text(callsign);  // names the station itself
      } else if (form == 1) {
        a_home.add("XX9").add(letter(rng)).add(letter(rng)).add(letter(rng));  // no such BBS here
        if (rng.chance(500)) a_home.add(".#99");
      } else {
        // A blank or an accented letter in the callsign part: nothing has that key.
        const std::string_view address = home_bbs().address;
        a_home.add(address.substr(0, 3)).add(rng.chance(500) ? " " : "\x8E").add(address.substr(3));
      }
      break;
    }
  }
  r.A_HOME.assign(a_home.view());
  r.T_HOME.assign(t_home.view());

  r.A_ZIP.assign(zip_code(c, rng).view());
  const std::uint32_t tz = rng.below(100);
  if (tz < 70) r.T_ZIP = r.A_ZIP;
  else if (tz >= 90) r.T_ZIP.assign(zip_code(c, rng).view());
  r.A_QTH.assign(mixed_case(pick(c.cities, rng), rng).view());
  const std::uint32_t tq = rng.below(100);
  if (tq < 70) r.T_QTH = r.A_QTH;
  else if (tq >= 85) r.T_QTH.assign(mixed_case(pick(c.cities, rng), rng).view());
  return r;
}

void generate(std::uint64_t seed, Order order, std::uint64_t count,
              const std::function<void(const WpBytes&)>& emit) {
  const Generator gen(seed, count);
  if (order == Order::random) {
    for (std::uint64_t i = 0; i < count; ++i) emit(encode_record(gen.record(i)));
    return;
  }
  // Unsigned key above, record number below: one sort gives key order with
  // equal keys in record order. Record numbers fit 32 bits (MAX_RECORDS).
  std::vector<std::uint64_t> keyed(count);
  for (std::uint64_t i = 0; i < count; ++i)
    keyed[i] = (std::uint64_t{static_cast<std::uint32_t>(gen.key(i))} << 32) | i;
  std::sort(keyed.begin(), keyed.end());
  if (order == Order::reverse) std::reverse(keyed.begin(), keyed.end());
  for (const std::uint64_t k : keyed) emit(encode_record(gen.record(k & 0xFFFFFFFFu)));
}

bool write_database(std::uint64_t seed, Order order, std::uint64_t count, std::size_t record_size,
                    const std::string& path, std::string& error) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  static constexpr std::size_t kBuffer = 1 << 20;
  std::vector<char> buffer(kBuffer);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  bool ok = true;
  std::array<std::uint8_t, WIDE_RECORD_SIZE> stored;
  generate(seed, order, count, [&](const WpBytes& b) {
    narrow_records(std::span<const WpBytes>(&b, 1), record_size, stored);
    if (ok && std::fwrite(stored.data(), 1, record_size, out) != record_size) ok = false;
  });
  if (!ok || std::fflush(out) != 0) {
    error = path + ": " + std::strerror(errno);
    std::fclose(out);
    return false;
  }
  if (std::fclose(out) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace quivant::wpgen
