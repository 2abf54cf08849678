// A trial run (--dry-run) on the fake platform: it writes nothing but its
// text outputs, and those are the ones the real run that follows writes.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "driver_test_support.hpp"

namespace quivant::testing {
namespace {

// The three letters of number i, AAA, AAB, ...
std::string letters(int i) {
  std::string s(3, 'A');
  for (int k = 2; k >= 0; --k, i /= 26) s[static_cast<std::size_t>(k)] = static_cast<char>('A' + i % 26);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Groups of records, in an order that is not the callsigns': a home BBS
// with a home field the cleaning corrects (every other one), a station
// repaired from it, one repaired from that repaired station (a chain), one
// repaired from a station whose own repair comes later in the walk (erased),
// one whose home BBS has no record (erased), and now and then an unusable
// callsign (erased). Over several chunks, so that eight threads share them.
std::vector<Rec> board_records(int groups) {
  std::vector<Rec> out;
  for (int i = 0; i < groups; ++i) {
    const std::string s = letters(i);
    out.push_back(Rec().call("QC1" + s).a_home("QA1" + s));
    out.push_back(Rec().call("QA1" + s).a_home("KA1" + s).name("Chain"));
    out.push_back(i % 2 == 0 ? Rec().call("KA1" + s).a_home(lower("KA1" + s) + ".#32.zzz.eu").a_zip("12345")
                             : Rec::station("KA1" + s).a_qth("  somewhere"));
    out.push_back(Rec().call("KB1" + s).a_home("QF1" + s));
    out.push_back(Rec().call("QF1" + s).a_home("KA1" + s));
    out.push_back(Rec().call("QD1" + s).a_home("ZZ9" + s));
    if (i % 37 == 0) out.push_back(Rec().call("#" + s).a_home("KA1" + s));
  }
  return out;
}

// The text outputs a run may write, and the summary's temporary name.
const std::set<std::string> kTextOutputs = {"WP.LST", "WP.IDX", "HROUTE.FBB", "RUN.SUM", "RUN.SUM.tmp"};

bool changes_a_file(Op op) {
  switch (op) {
    case Op::write: case Op::create: case Op::rename: case Op::erase: case Op::link: case Op::truncate:
    case Op::sync: case Op::replace:
      return true;
    default:
      return false;
  }
}

// A board's directory: the database, the erased records of earlier runs, two
// backups and a stale new database that an earlier error 12 left.
void put_board(FakePlatform& p, std::size_t record_size, const std::string& threads) {
  p.put("WP.SYS", database(board_records(300), record_size));
  p.put("WP.DEL", database({Rec::station("QZ9OLD"), Rec().call("bad").a_home("X.Y.ZZZZ")}, record_size));
  p.put("WP.W00", database({Rec::station("QB7ZZ")}, record_size));
  p.put("WP.W01", database({Rec::station("QA1XYZ")}, record_size));
  p.put("WP.$$$", database({Rec::station("QD4K")}, record_size));
  p.env["QUIVANT_THREADS"] = threads;
  p.cpus = 8;
}

std::vector<std::string> parameters(std::size_t record_size, bool trial) {
  std::vector<std::string> out = {record_size == WIDE_RECORD_SIZE ? "--record-size=202" : "--record-size=194",
                                  "--summary=RUN.SUM", "/L", "/X", "/H", "WP.SYS"};
  if (trial) out.insert(out.begin(), "--dry-run");
  return out;
}

// The names of the files a run changed (a directory's sync changes none) that are no text output of it, with
// the call.
struct ChangeLog {
  std::mutex mutex;
  std::vector<std::string> outside;
  void watch(FakePlatform& p) {
    p.on_call = [this](Op op, const std::string& name, int) {
      if (!changes_a_file(op) || kTextOutputs.contains(name)) return;
      const std::lock_guard<std::mutex> hold(mutex);
      outside.push_back(std::string(op_name(op)) + " " + name);
    };
  }
};

std::map<std::string, std::vector<std::uint8_t>> text_outputs(const FakePlatform& p) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (const std::string& name : kTextOutputs)
    if (p.exists(name)) out[name] = p.data(name);
  return out;
}

TEST(TrialRun, ChangesNothingButItsTextOutputsWhichAreTheRealRunsOwn) {
  const struct {
    std::size_t record_size;
    const char* threads;
  } cases[] = {{NARROW_RECORD_SIZE, "1"}, {NARROW_RECORD_SIZE, "8"}, {WIDE_RECORD_SIZE, "1"}, {WIDE_RECORD_SIZE, "8"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.record_size << "-byte records, " << c.threads << " threads");
    FakePlatform trial(parameters(c.record_size, true));
    put_board(trial, c.record_size, c.threads);
    const auto before = contents(trial);
    ChangeLog log;
    log.watch(trial);
    ASSERT_EQ(run(trial), 0) << trial.out;
    EXPECT_EQ(log.outside, std::vector<std::string>{});
    // The summary alone comes and goes: its temporary file takes its name.
    for (const std::string& move : trial.moves()) EXPECT_NE(move.find(" RUN.SUM"), std::string::npos) << move;
    auto after = contents(trial);
    for (const std::string& name : kTextOutputs) after.erase(name);
    EXPECT_TRUE(after == before) << "a file other than the text outputs changed";

    FakePlatform real(parameters(c.record_size, false));
    put_board(real, c.record_size, c.threads);
    ASSERT_EQ(run(real), 0) << real.out;
    // The run did erase, clean and repair: the trial had something to show.
    const std::string summary = real.text("RUN.SUM");
    ASSERT_NE(summary.find("\nrepaired QC1AAA "), std::string::npos) << summary.substr(0, 2000);
    ASSERT_NE(summary.find("\nerased QD1AAA "), std::string::npos);
    ASSERT_NE(real.data("WP.SYS"), before.at("WP.SYS"));
    const auto got = text_outputs(trial), expected = text_outputs(real);
    EXPECT_EQ(got.size(), 4u);
    for (const auto& [name, bytes] : expected) {
      ASSERT_TRUE(got.contains(name)) << name;
      EXPECT_TRUE(got.at(name) == bytes) << name << " differs from the real run's";
    }
    // The console: the real run's, with the trial's last line for the
    // renaming and "Done.".
    const std::string ending = lines({"Renaming files.", "Done.", ""});
    ASSERT_TRUE(real.out.ends_with(ending));
    EXPECT_EQ(trial.out,
              real.out.substr(0, real.out.size() - ending.size()) + lines({"Trial run: nothing was changed.", ""}));
  }
}

// The repaired fields of a chain reach the listing as the real run writes
// them: the station two steps from its home BBS gets that one's cleaned
// fields.
TEST(TrialRun, ListsAChainedRepairWithTheCleanedFieldsOfItsFirstHomeBbs) {
  FakePlatform p({"--record-size=194", "--dry-run", "/L", "WP.SYS"});
  p.put("WP.SYS", database({Rec().call("QC1DD").a_home("QA1HH"), Rec().call("QA1HH").a_home("KB7ZZ"),
                            Rec().call("KB7ZZ").a_home("kb7zz.#32.zzz.eu")}));
  const auto db = p.data("WP.SYS");
  ASSERT_EQ(run(p), 0) << p.out;
  EXPECT_EQ(p.data("WP.SYS"), db);
  const std::string listing = p.text("WP.LST");
  for (const char* call : {"QA1HH", "QC1DD"}) {
    const auto at = listing.find(call);
    ASSERT_NE(at, std::string::npos) << call;
    const std::string row = listing.substr(at, listing.find('\n', at) - at);
    EXPECT_NE(row.find("KB7ZZ.#32.ZZZ.EU"), std::string::npos) << row;
  }
}

// Where a real run stops or acts first, a trial warns and leaves things as
// they are.
TEST(TrialRun, WarnsOfARunningBoardAndOfAJournalAndLeavesThemAlone) {
  const struct {
    const char* what;
    void (*set_up)(FakePlatform&);
    std::string warning;
  } cases[] = {
      {"a running board works on the database", [](FakePlatform& p) { p.board = Obstacle{"process 812 (xfbbd)", {}}; },
       lines({"*** WARNING: A board is running on the database: what it writes during this trial run is not seen.",
              blanks(13) + "WP.SYS", blanks(13) + "process 812 (xfbbd)"})},
      {"a killed run left its journal",
       [](FakePlatform& p) { p.put("WP.JNL", bytes_of("quivant-journal 1\nwhatever it holds\n")); },
       lines({"*** WARNING: The journal of an earlier run is left as it is; a real run settles it first.",
              blanks(13) + "WP.JNL"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p({"--record-size=194", "--dry-run", "WP.SYS"});
    p.put("WP.SYS", database(mixed_records()));
    p.put("WP.DEL", database({Rec::station("QZ9OLD")}));
    c.set_up(p);
    const auto before = contents(p);
    ChangeLog log;
    log.watch(p);
    ASSERT_EQ(run(p), 0) << p.out;
    EXPECT_NE(p.out.find(c.warning), std::string::npos) << p.out;
    EXPECT_TRUE(p.out.ends_with(lines({"Trial run: nothing was changed.", ""}))) << p.out;
    EXPECT_EQ(log.outside, std::vector<std::string>{});
    EXPECT_TRUE(contents(p) == before);
  }
}

// The checks of a real run hold for a trial: another run's lock, another
// writer, a record size the records refuse.
TEST(TrialRun, StopsWhereARealRunStopsBeforeItBegins) {
  const struct {
    const char* what;
    void (*set_up)(FakePlatform&);
    int exit_code;
  } cases[] = {
      {"another run holds the lock", [](FakePlatform& p) { p.node("WP.SYS")->locked_by_other = true; }, 9},
      {"another program writes it", [](FakePlatform& p) { p.node("WP.SYS")->writer = "process 77 (vi)"; }, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p({"--record-size=194", "--dry-run", "WP.SYS"});
    p.put("WP.SYS", database(mixed_records()));
    c.set_up(p);
    const auto before = contents(p);
    EXPECT_EQ(run(p), c.exit_code) << p.out;
    EXPECT_TRUE(contents(p) == before);
  }
}

}  // namespace
}  // namespace quivant::testing
