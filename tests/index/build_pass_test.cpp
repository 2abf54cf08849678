#include "index/build_pass.hpp"
#include "support/platform_shorthands.hpp"

#include <gtest/gtest.h>

#include "support/worker_pool.hpp"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "index/reference_lists.hpp"
#include "support/fake_platform.hpp"
#include "support/record_builder.hpp"

namespace quivant::testing {
namespace {

// Offsets in a record as held in memory (WpBytes).
constexpr std::size_t A_HOME_AT = 40, T_HOME_AT = 81, HOME_WIDTH = 41, CHANGED_AT = 21;
// Already upper case, with its dots in place, so cleaning leaves it alone and a record holding
// only this home gives no reason for a write.
const char* const GOOD = "QB7XYZ.#32.ZZZ";

// A database in the fake file system, indexed by the build pass.
class BuildPass : public ::testing::Test {
 protected:
  void index(const std::vector<WpBytes>& records) {
    std::vector<std::uint8_t> db(records.size() * NARROW_RECORD_SIZE);
    narrow_records(records, NARROW_RECORD_SIZE, db);
    p.put("WP.SYS", db);
    auto src = open_record_file(p, "WP.SYS", NARROW_RECORD_SIZE);
    WorkerPool sequential(1);
    RecordChecksum checksum;
    TOP = build_index(*src, src->size(), checksum, p.console(), p.interrupt, sequential).TOP;
  }
  WpBytes stored(std::size_t n) const {
    WpBytes b;
    widen_records(std::span<const std::uint8_t>(p.data("WP.SYS")).subspan(n * NARROW_RECORD_SIZE, NARROW_RECORD_SIZE),
                  NARROW_RECORD_SIZE, std::span<WpBytes>(&b, 1));
    return b;
  }
  int writes() const { return p.count(Op::write, "WP.SYS"); }
  // The index entry of record n, and the bucket it stands in.
  const WP_LIST* entry(std::uint32_t n, unsigned& bucket) const {
    for (bucket = 0; bucket < BUCKETS; ++bucket)
      for (const WP_LIST& e : TOP.bucket(bucket))
        if (e.POSN == n) return &e;
    return nullptr;
  }

  FakePlatform p;
  WpIndex TOP;
};

// Junk after the terminating NUL of both home fields: an untouched field
// must keep it, a rewritten one must be NUL-padded.
WpBytes with_junk(const Rec& r) {
  WpBytes b = r.bytes();
  for (const std::size_t at : {A_HOME_AT, T_HOME_AT}) {
    const auto* begin = b.data() + at;
    // The search stops one byte short of the field's end, so len is at most 40. For GOOD len is
    // 14: byte 14 stays NUL and bytes 15 to 40 get 0xAF to 0xC8.
    const std::size_t len = static_cast<std::size_t>(std::find(begin, begin + HOME_WIDTH - 1, 0) - begin);
    for (std::size_t i = len + 1; i < HOME_WIDTH; ++i) b[at + i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  return b;
}

// Zeroes all 41 bytes before copying, which removes the junk as a rewritten field requires. The
// text may have at most 40 characters, or no NUL is left behind it.
void put_field(WpBytes& b, std::size_t at, const std::string& text) {
  std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), HOME_WIDTH, 0);
  std::memcpy(b.data() + at, text.data(), text.size());
}

// One record as stored and what the pass must make of it.
struct PassCase {
  const char* why;
  const char* callsign;
  const char* a_home;
  const char* t_home;
  // Otherwise the value of the callsign's first character: 0 is 1, A is 11, and so Q, sixteen
  // letters later, is 27.
  unsigned bucket;     // 40: rejected
  // Independent of the bucket: one well-formed home is enough, and a rejected record can still be
  // valid.
  bool valid;
  // An empty string is not the same as nullptr: it means the field was rewritten as empty, as "@"
  // is.
  const char* a_after;  // nullptr: the field is not changed
  const char* t_after;
};

const PassCase kCases[] = {
    {"clean record", "QB7XYZ", GOOD, "", 27, true, nullptr, nullptr},
    {"lower-case A_HOME", "QB7ABC", "qb7xyz.#32.zzz", GOOD, 27, true, GOOD, nullptr},
    {"T_HOME with commas", "A0XYZ", GOOD, "QB7XYZ,#32,ZZZ,", 11, true, nullptr, GOOD},
    {"both fields cleaned", "A0XYZ1", "x@qb7xyz.#32.zzz", ".QB7XYZ.#32.ZZZ.", 11, true, GOOD, GOOD},
    {"empty callsign", "", GOOD, "", 40, true, nullptr, nullptr},
    {"blank first", " QB7", GOOD, GOOD, 40, true, nullptr, nullptr},
    {"lower-case first", "qb7xyz", GOOD, "", 40, true, nullptr, nullptr},
    {"sign first", "/QB7", GOOD, "", 40, true, nullptr, nullptr},
    {"homes empty after cleaning", "QB7DEF", "@", ".,:", 40, false, "", ""},
    {"home after the at sign empty", "QB7PQR", "STATION@", "", 40, false, "", nullptr},
    {"homes empty as stored", "QB7GHI", "", "", 40, false, nullptr, nullptr},
    {"rejected and rewritten", "qb7yz", "qb7xyz.#32.zzz", "", 40, true, GOOD, nullptr},
    {"no dot", "QB7JKL", "QB7XYZ", "", 27, false, nullptr, nullptr},
    {"neither well formed", "QB7STU", "QB7 XYZ.#32.ZZZ", "A.B.C", 27, false, nullptr, nullptr},
    {"malformed but changed", "QB7VWX", "qb7xyz", "", 27, false, "QB7XYZ", nullptr},
    {"T_HOME well formed", "QB7MNO", "QB7XYZ", "qb7xyz.#32.zzz", 27, true, nullptr, GOOD},
    {"lower case later", "A0xyz", GOOD, "", 11, true, nullptr, nullptr},
    {"digit first", "0A2XY", GOOD, "", 1, true, nullptr, nullptr},
    {"colon first", ":AB", GOOD, "", 39, true, nullptr, nullptr},
    {"dash first", "-AB", GOOD, "", 37, true, nullptr, nullptr},
};

TEST_F(BuildPass, RecordsAreKeyedCleanedAndRewrittenOnlyWhenChanged) {
  std::vector<WpBytes> before;
  for (std::size_t n = 0; n < std::size(kCases); ++n) {
    const PassCase& c = kCases[n];
    // Each row gets its own values, so a record written to the wrong place shows up. Multiplying
    // by 257 puts n in both bytes: row 3 gives 0x0303. The negative date checks that the sign
    // survives the narrow form.
    before.push_back(with_junk(Rec()
                                   .call(c.callsign)
                                   .name("NAME")
                                   .spare('s')
                                   .changed(static_cast<char>('A' + n))
                                   .seen(static_cast<std::uint16_t>(n * 257))
                                   .a_date(-static_cast<std::int32_t>(n))
                                   .t_date(0x01020304)
                                   .a_home(c.a_home)
                                   .t_home(c.t_home)
                                   .a_zip("ZIP")
                                   .a_qth("QTH")));
  }
  index(before);

  int rewritten = 0;
  for (std::uint32_t n = 0; n < std::size(kCases); ++n) {
    const PassCase& c = kCases[n];
    SCOPED_TRACE(c.why);
    // Starting from the original bytes means that every byte not changed below, junk included,
    // must come back as it was.
    WpBytes expected = before[n];
    if (c.a_after || c.t_after) {
      // Counts records, not fields: a row with both homes cleaned adds one.
      ++rewritten;
      expected[CHANGED_AT] = 'I';
      if (c.a_after) put_field(expected, A_HOME_AT, c.a_after);
      if (c.t_after) put_field(expected, T_HOME_AT, c.t_after);
    }
    EXPECT_EQ(stored(n), expected);

    unsigned bucket = 0;
    const WP_LIST* e = entry(n, bucket);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(bucket, c.bucket);
    EXPECT_EQ(e->VALID, c.valid);
    // A rejected record loses its key even when its callsign is usable, as QB7GHI with two empty
    // homes does.
    EXPECT_EQ(e->CALLSIGN, c.bucket == 40 ? REJECTED : ENCODE(c.callsign));
  }
  // Each run of changed records goes back in one piece; the unchanged
  // records are not written (the byte checks above see that).
  EXPECT_GT(writes(), 0);
  // Eight rows change, in four runs counted from 0: 1 to 3, 8 and 9, 11, 14 and 15. The bound is
  // one write per changed row, so a run may also be split.
  EXPECT_LE(writes(), rewritten);
  EXPECT_EQ(TOP.size(), std::size(kCases));
  // Callsigns starting with a blank or a lower-case letter have leading digit 0, yet they go to
  // the rejected bucket and not here.
  EXPECT_TRUE(TOP.bucket(0).empty());
  EXPECT_TRUE(!TOP.bucket(REJECTED_BUCKET).empty());
}

TEST_F(BuildPass, NothingIsWrittenWhenNothingChanges) {
  // The second home is malformed but already in its cleaned form, which is no reason to write. The
  // third record carries the 'I' mark from the start.
  index({with_junk(Rec::station("QB7XYZ").changed('X')), with_junk(Rec().call("QB7ABC").a_home("QB7XYZ")),
         with_junk(Rec().call("A0").t_home(GOOD).changed('I'))});
  EXPECT_EQ(writes(), 0);
  EXPECT_FALSE(!TOP.bucket(REJECTED_BUCKET).empty());
  EXPECT_EQ(stored(0)[CHANGED_AT], 'X');
}

TEST_F(BuildPass, EmptyDatabase) {
  index({});
  // The heading, the closing count of the progress line, then an empty line.
  EXPECT_EQ(p.out, "Creating index to database.\r\n 0\r\n\r\n");
  EXPECT_FALSE(!TOP.bucket(REJECTED_BUCKET).empty());
  EXPECT_EQ(TOP.size(), 0u);
  for (unsigned b = 0; b < BUCKETS; ++b) EXPECT_TRUE(TOP.bucket(b).empty());
  EXPECT_EQ(writes(), 0);
}

TEST(BuildPassRejected, EachReasonForRejection) {
  static const struct {
    const char* why;
    Rec rec;
    bool deleted;
  } cases[] = {
      {"good", Rec::station("QB7XYZ"), false},
      {"malformed homes only", Rec().call("QB7XYZ").a_home("QB7XYZ"), false},
      {"empty callsign", Rec().a_home(GOOD), true},
      {"blank first", Rec().call(" B7XYZ").a_home(GOOD), true},
      {"lower-case first", Rec().call("qB7XYZ").a_home(GOOD), true},
      {"no home", Rec().call("QB7XYZ"), true},
      {"homes of separators", Rec().call("QB7XYZ").a_home(",,").t_home("@"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakePlatform p;
    p.put("WP.SYS", database({Rec::station("A0"), c.rec, Rec::station("ZZ9Z")}));
    auto src = open_record_file(p, "WP.SYS", NARROW_RECORD_SIZE);
    WorkerPool sequential(1);
    RecordChecksum checksum;
    const WpIndex TOP = build_index(*src, src->size(), checksum, p.console(), p.interrupt, sequential).TOP;
    EXPECT_EQ(TOP.bucket(REJECTED_BUCKET).size(), c.deleted ? 1u : 0u);
  }
}

// Random databases: the buckets must hold exactly what inserting each
// record's entry into its list, in file order, gives.
TEST_F(BuildPass, BucketsFollowTheInsertionOrder) {
  // Several calls share a key, such as A0 with A0xyz and QB7XYZ with QB7XYZ/, so the order among
  // equal keys is tested too.
  static const struct {
    const char* call;
    bool usable;
  } calls[] = {
      {"QB7XYZ", true}, {"QB7XYZ/", true}, {"QB7XY", true},   {"A0", true},   {"A0xyz", true},
      {"A0XYZ", true},  {"0A2XY", true},   {"ZZZZZZ", true},  {"K1ABC", true}, {"JZZZZZ", true},
      {"", false},      {"qb7", false},    {" X", false},
  };
  static const struct {
    const char* text;
    bool empty_after;
    bool well_formed;
  } homes[] = {
      {GOOD, false, true}, {"@", true, false}, {"", true, false}, {"QB7XYZ", false, false},
      {"qb7xyz.#32.zzz", false, true},
  };
  // A fixed seed, so a failure comes back on the next run.
  std::mt19937 rng(4242);
  std::vector<WpBytes> records;
  ReferenceLists reference;
  bool deleted = false;
  for (std::uint32_t n = 0; n < 2000; ++n) {
    const auto& c = calls[rng() % std::size(calls)];
    const auto& a = homes[rng() % std::size(homes)];
    const auto& t = homes[rng() % std::size(homes)];
    records.push_back(Rec().call(c.call).a_home(a.text).t_home(t.text).bytes());
    WP_LIST e;
    // Both homes must be empty after cleaning to reject a record; one that keeps some text saves
    // it.
    const bool rejected = !c.usable || (a.empty_after && t.empty_after);
    deleted = deleted || rejected;
    e.CALLSIGN = rejected ? REJECTED : ENCODE(c.call);
    e.POSN = n;
    e.VALID = a.well_formed || t.well_formed;
    reference.insert(e);
  }
  index(records);
  for (unsigned b = 0; b < BUCKETS; ++b) {
    SCOPED_TRACE(b);
    // Compares key, record number and validity in list order, so equal keys must stand in file
    // order.
    EXPECT_EQ(entries_of(TOP.bucket(b)), reference.list(b));
  }
  EXPECT_EQ(!TOP.bucket(REJECTED_BUCKET).empty(), deleted);
  // Rejected records stay in the file; the pass does not shorten it.
  EXPECT_EQ(record_count(p.data("WP.SYS")), records.size());
}

// The corrections of a chunk go to the file as one write, from its first
// to its last changed record, whatever lies between; a chunk without any
// writes nothing. What is written is what the cleaning made of each record.
TEST(BuildPassCorrections, EachChunkWritesOneSpan) {
  struct Case {
    const char* what;
    std::size_t records;
    std::vector<std::size_t> corrected;  // the records whose home field needs cleaning
    int writes;
  };
  const Case cases[] = {
      {"none", 3, {}, 0},
      {"one record", 3, {1}, 1},
      {"two apart, one chunk", 3, {0, 2}, 1},
      {"in two chunks", 1100, {5, 300, 700}, 2},
      {"in the first and the third chunk only", 1100, {0, 1099}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Rec> records;
    for (std::size_t n = 0; n < c.records; ++n) {
      const bool corrects = std::find(c.corrected.begin(), c.corrected.end(), n) != c.corrected.end();
      records.push_back(corrects ? Rec().call("QC3ABC").a_home("qc3abc.#32.zzz.eu") : Rec::station("QB7ZZ"));
    }
    FakePlatform p({"--record-size=194", "WP.SYS"});
    const auto original = database(records);
    p.put("WP.SYS", original);
    int writes = 0;
    p.on_call = [&](Op op, const std::string& file, int) {
      if (op == Op::write && file == "WP.SYS") ++writes;
    };
    ASSERT_EQ(run(p), 0) << p.out;
    EXPECT_EQ(writes, c.writes);
    const auto& old = p.data("WP.W00");
    ASSERT_EQ(old.size(), original.size());
    for (std::size_t n = 0; n < c.records; ++n) {
      const bool corrects = std::find(c.corrected.begin(), c.corrected.end(), n) != c.corrected.end();
      const WP_REC r = record_at(old, n);
      if (corrects) {
        EXPECT_EQ(r.A_HOME.view(), "QC3ABC.#32.ZZZ.EU") << n;
        EXPECT_EQ(r.CHANGED, 'I') << n;
      } else {
        EXPECT_TRUE(std::equal(old.begin() + static_cast<std::ptrdiff_t>(n * NARROW_RECORD_SIZE),
                               old.begin() + static_cast<std::ptrdiff_t>((n + 1) * NARROW_RECORD_SIZE),
                               original.begin() + static_cast<std::ptrdiff_t>(n * NARROW_RECORD_SIZE)))
            << n;
      }
    }
  }
}

// A chunk's corrections go back as one span, from its first to its last
// changed record, compared with the file just before the write: a record
// between two corrections that another program rewrites after the chunk was
// read keeps its new bytes, and the run stops with error 11 without writing
// the span (so without writing that record back as it read it).
TEST(BuildPassCorrections, AnUnchangedRecordThatAnotherProgramRewritesSurvives) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  const auto original = database({Rec().call("QC3ABC").a_home("qc3abc.#32.zzz.eu"), Rec::station("QB7ZZ"),
                                  Rec().call("QD4AB").a_home("qd4ab.#32.zzz.eu")});
  p.put("WP.SYS", original);
  bool rewritten = false;
  // Read 1 is the record size's, read 2 the build pass's chunk, read 3 the
  // span's compare.
  p.on_call = [&](Op op, const std::string& file, int nth) {
    if (op != Op::read || file != "WP.SYS" || nth != 3) return;
    auto& data = p.node("WP.SYS")->data;
    const auto bytes = database({Rec::station("QB7ZZ").name("Rewritten")});
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(NARROW_RECORD_SIZE));
    rewritten = true;
  };
  EXPECT_EQ(run(p), 11) << p.out;
  ASSERT_TRUE(rewritten);
  const auto& after = p.data("WP.SYS");
  EXPECT_EQ(record_at(after, 1).NAME.view(), "Rewritten");
  // The span was not written: the records around it are as they were.
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + NARROW_RECORD_SIZE, original.begin()));
  EXPECT_TRUE(std::equal(after.begin() + 2 * NARROW_RECORD_SIZE, after.end(), original.begin() + 2 * NARROW_RECORD_SIZE));
  EXPECT_TRUE(p.moves().empty());  // nothing renamed
}

}  // namespace
}  // namespace quivant::testing
