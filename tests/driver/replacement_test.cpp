// Replacement of the database by the sorted copy: through a second name and
// an atomic rename where the file system allows, else through a durable copy
// of the old database; either way the end state of the two plain renames,
// the database's name never missing, and the new files get the database's
// permissions.

#include "driver/replacement.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "driver_test_support.hpp"
#include "support/text_routines.hpp"

namespace quivant::testing {
namespace {

std::string generation(int g) { return "WP.W" + HEX(g, 2); }

// The rotation and replacement of WP.SYS; the directory's sync must work.
bool rotated(FakePlatform& p) {
  std::string unsynced;
  const bool replaced = rotate_and_replace(p, "WP.SYS", "WP", unsynced);
  EXPECT_EQ(unsynced, "");
  return replaced;
}

void put_generations(FakePlatform& p, const std::vector<int>& present) {
  for (const int g : present) p.put(generation(g), bytes_of("generation " + HEX(g, 2)));
}

std::vector<int> all_generations() {
  std::vector<int> g;
  for (int n = 0; n < 256; ++n) g.push_back(n);
  return g;
}

struct Scenario {
  const char* what;
  std::function<void(FakePlatform&)> setup;
};

std::vector<Scenario> scenarios() {
  return {
      {"first run", [](FakePlatform&) {}},
      {"gaps", [](FakePlatform& p) { put_generations(p, {0, 2, 7, 254}); }},
      {"all 256", [](FakePlatform& p) { put_generations(p, all_generations()); }},
      {"all 256, the oldest undeletable (W00 exists)",
       [](FakePlatform& p) {
         put_generations(p, all_generations());
         p.undeletable.insert("WP.WFF");
       }},
      {"W00 cannot move up (W00 exists)",
       [](FakePlatform& p) {
         put_generations(p, {0, 1});
         p.faults.push_back(Fault{Op::rename, 1, "WP.W00", 0});
       }},
      {"database missing (source missing)", [](FakePlatform& p) { p.files.erase("WP.SYS"); }},
  };
}

// The end state of the rotation and the two plain renames, played by hand on
// a platform set up alike: the second rename only after the first worked.
struct EndState {
  std::map<std::string, std::vector<std::uint8_t>> files;
  bool replaced;
};
EndState two_renames(const Scenario& s) {
  FakePlatform p;
  p.put("WP.SYS", bytes_of("old database"));
  p.put("WP.$$$", bytes_of("sorted database"));
  s.setup(p);
  (void)p.erase("WP.WFF");
  for (int g = 254; g >= 0; --g) (void)p.rename(generation(g), generation(g + 1));
  const bool replaced = p.rename("WP.SYS", "WP.W00") && p.rename("WP.$$$", "WP.SYS");
  return {contents(p), replaced};
}

struct LinkMode {
  const char* what;
  std::function<void(FakePlatform&)> setup;
};

// The hard-link path must end as the hand-played renames do; the path
// without hard links (the copy) must end as the hard-link path does, so no
// path is checked against itself.
TEST(Replacement, EndStateIsThatOfTheTwoRenamesWithOrWithoutHardLinks) {
  const LinkMode modes[] = {
      {"hard links", [](FakePlatform&) {}},
      {"no hard links", [](FakePlatform& p) { p.hard_links = false; }},
  };
  for (const Scenario& s : scenarios()) {
    EndState reference = two_renames(s);
    for (const LinkMode& m : modes) {
      SCOPED_TRACE(::testing::Message() << s.what << ", " << m.what);
      FakePlatform p({"--record-size=194", "WP.SYS"});
      p.put("WP.SYS", bytes_of("old database"));
      p.put("WP.$$$", bytes_of("sorted database"));
      s.setup(p);
      m.setup(p);
      const bool replaced = rotated(p);
      EXPECT_EQ(replaced, reference.replaced);
      EXPECT_EQ(contents(p), reference.files);
      if (m.what == modes[0].what) reference = {contents(p), replaced};
    }
  }
}

// A second name refused for another reason than a file system without hard
// links is a replacement that failed: the database is not renamed at all.
TEST(Replacement, ARefusedLinkReplacesNothing) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", bytes_of("old database"));
  p.put("WP.$$$", bytes_of("sorted database"));
  p.faults.push_back(Fault{Op::link, 1, "", 0});
  EXPECT_FALSE(rotated(p));
  EXPECT_EQ(p.text("WP.SYS"), "old database");
  EXPECT_EQ(p.text("WP.$$$"), "sorted database");
  EXPECT_FALSE(p.exists("WP.W00"));
}

// A replacement that fails half way leaves the database under its own name,
// holding the old contents, and the sorted copy where it was.
TEST(Replacement, FailedReplacementKeepsTheDatabaseUnderItsName) {
  static const struct {
    const char* what;
    bool hard_links;
    Fault fault;
  } cases[] = {
      {"the copy refused", false, Fault{Op::create, 1, "WP.W$$", 0}},
      {"the copy's rename refused", false, Fault{Op::rename, 1, "WP.W$$", 0}},
      {"replace refused after the copy", false, Fault{Op::replace, 1, "WP.$$$", 0}},
      {"replace refused after the link", true, Fault{Op::replace, 1, "WP.$$$", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p({"--record-size=194", "WP.SYS"});
    p.put("WP.SYS", bytes_of("old database"));
    p.put("WP.$$$", bytes_of("sorted database"));
    p.put("WP.W00", bytes_of("generation 00"));
    p.hard_links = c.hard_links;
    p.faults.push_back(c.fault);
    EXPECT_FALSE(rotated(p));
    EXPECT_EQ(p.text("WP.SYS"), "old database");
    EXPECT_EQ(p.text("WP.$$$"), "sorted database");
    EXPECT_EQ(p.text("WP.W01"), "generation 00");
    EXPECT_FALSE(p.exists("WP.W00"));  // no second name or copy of the database is left
    EXPECT_FALSE(p.exists("WP.W$$"));
  }
}

// Through a whole run: error 12, no "Done.", and the erased records taken
// back from the erased-records file, since the database still holds them.
TEST(Replacement, RunThatCannotReplaceStopsWithError12) {
  for (const bool hard_links : {true, false}) {
    SCOPED_TRACE(hard_links ? "hard links" : "no hard links");
    FakePlatform p({"--record-size=194", "WP.SYS"});
    p.put("WP.SYS", database(mixed_records()));
    const auto old_del = database({Rec().call("OLD")});
    p.put("WP.DEL", old_del);
    p.hard_links = hard_links;
    p.faults.push_back(Fault{Op::replace, 1, "WP.$$$", 0});
    EXPECT_EQ(run(p), 12);
    EXPECT_TRUE(p.out.ends_with(
        lines({"Renaming files.", "*** ERROR 12: Can't replace the database.", blanks(13) + "WP.SYS"})))
        << p.out;
    EXPECT_EQ(p.data("WP.SYS"), database(mixed_records_corrected()));
    EXPECT_EQ(p.data("WP.DEL"), old_del);
    EXPECT_TRUE(p.exists("WP.$$$"));
    EXPECT_FALSE(p.exists("WP.W00"));
  }
}

// Another program puts a file of its own under the sorted copy's name once
// the run has closed the database: that file never becomes the database.
// Error 12, the database left as the run corrected it and the other file
// where it was.
TEST(Replacement, ASortedCopyReplacedByAnotherProgramIsNotPutInPlace) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  const auto other = bytes_of("another program's file");
  bool swapped = false;
  p.on_call = [&](Op op, const std::string& file, int) {
    if (swapped || op != Op::close || file != "WP.SYS" || !p.exists("WP.$$$")) return;
    auto node = std::make_shared<FakeNode>();
    node->data = other;
    p.files["WP.$$$"] = node;
    swapped = true;
  };
  EXPECT_EQ(run(p), 12);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(p.out.ends_with(lines({"*** ERROR 12: Can't replace the database.", blanks(13) + "WP.SYS"}))) << p.out;
  EXPECT_EQ(p.out.find("Renaming files."), std::string::npos) << p.out;
  EXPECT_EQ(p.data("WP.SYS"), database(mixed_records_corrected()));
  EXPECT_EQ(p.data("WP.$$$"), other);
  EXPECT_FALSE(p.exists("WP.W00"));
}

TEST(Replacement, LinkPathKeepsTheOldFileAsGenerationZero) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", bytes_of("old database"));
  p.put("WP.$$$", bytes_of("sorted database"));
  const auto old_node = p.files["WP.SYS"], new_node = p.files["WP.$$$"];
  EXPECT_TRUE(rotated(p));
  EXPECT_EQ(p.calls.back(), "replace WP.$$$ WP.SYS");
  EXPECT_EQ(p.calls[p.calls.size() - 2], "link WP.SYS WP.W00");
  EXPECT_EQ(p.files["WP.W00"], old_node);
  EXPECT_EQ(p.files["WP.SYS"], new_node);
  EXPECT_FALSE(p.exists("WP.$$$"));
}

// Watches a whole run and notes every erase, rename, link or replace after
// which the database has no name.
std::vector<std::string> calls_leaving_no_database(FakePlatform& p) {
  std::vector<std::string> gaps;
  p.after_call = [&p, &gaps](const std::string& call) {
    if (!p.exists("WP.SYS")) gaps.push_back(call);
  };
  EXPECT_EQ(run(p), 0);
  p.after_call = nullptr;
  return gaps;
}

TEST(Replacement, DatabaseNameExistsAfterEveryFileSystemCall) {
  const std::vector<std::vector<int>> generations = {{}, {0, 1, 3}, all_generations()};
  for (const auto& present : generations) {
    SCOPED_TRACE(::testing::Message() << present.size() << " generations");
    FakePlatform p({"--record-size=194", "/L", "WP.SYS"});
    p.put("WP.SYS", database(mixed_records()));
    put_generations(p, present);
    EXPECT_EQ(calls_leaving_no_database(p), std::vector<std::string>{});
    EXPECT_GE(p.calls.size(), 258u);
    EXPECT_EQ(p.moves().back(), "replace WP.$$$ WP.SYS");
    EXPECT_EQ(callsigns(p.data("WP.SYS")), (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QC3ABC"}));
    EXPECT_EQ(p.data("WP.W00"), database(mixed_records_corrected()));
  }
}

// Without hard links (FAT, exFAT) the old database is copied to its backup
// name, so the database's name is never missing there either.
TEST(Replacement, WithoutHardLinksTheDatabaseKeepsItsNameThroughACopy) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  p.put("WP.W$$", bytes_of("a killed run's copy"));
  p.hard_links = false;
  EXPECT_EQ(calls_leaving_no_database(p), std::vector<std::string>{});
  const std::vector<std::string> moves = p.moves();
  const std::vector<std::string> last(moves.end() - 5, moves.end());
  EXPECT_EQ(last, (std::vector<std::string>{"link WP.SYS WP.W00 (unsupported)", "erase WP.W$$", "copy WP.SYS WP.W$$",
                                            "rename WP.W$$ WP.W00", "replace WP.$$$ WP.SYS"}));
  EXPECT_EQ(callsigns(p.data("WP.SYS")), (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QC3ABC"}));
  EXPECT_EQ(p.data("WP.W00"), database(mixed_records_corrected()));
  EXPECT_FALSE(p.exists("WP.W$$"));
}

TEST(Replacement, NewFilesGetTheDatabasesPermissionsAndBackupsKeepTheirOwn) {
  for (const unsigned mode : {0600u, 0640u, 0666u}) {
    SCOPED_TRACE(mode);
    FakePlatform p({"--record-size=194", "WP.SYS"});
    p.put("WP.SYS", database(mixed_records()));
    p.files["WP.SYS"]->mode = mode;
    put_generations(p, {0});
    p.files["WP.W00"]->mode = 0604;
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(p.files["WP.SYS"]->mode, mode);
    EXPECT_EQ(p.files["WP.DEL"]->mode, mode);  // created by this run
    EXPECT_EQ(p.files["WP.W00"]->mode, mode);  // the old database itself
    EXPECT_EQ(p.files["WP.W01"]->mode, 0604u);
  }
}

TEST(Replacement, ExistingErasedRecordsFileKeepsItsPermissions) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  p.files["WP.SYS"]->mode = 0600;
  p.put("WP.DEL", {});
  p.files["WP.DEL"]->mode = 0664;
  EXPECT_EQ(run(p), 0);
  EXPECT_EQ(p.files["WP.DEL"]->mode, 0664u);
  EXPECT_EQ(p.files["WP.SYS"]->mode, 0600u);
}

// Erased records that cannot be taken back after a stop: a warning with the
// reason, and the journal stays for the next run, which takes them back.
TEST(Replacement, ErasedRecordsThatCannotBeTakenBackAreLeftToTheNextRun) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  const auto old_del = database({Rec().call("OLD")});
  p.put("WP.DEL", old_del);
  p.faults.push_back(Fault{Op::replace, 1, "WP.$$$", 0});
  p.faults.push_back(Fault{Op::truncate, 1, "WP.DEL", 0, "Read-only file system"});
  EXPECT_EQ(run(p), 12);
  EXPECT_TRUE(p.out.ends_with(lines({"*** WARNING: What the run added to the erased records file could not be taken back.",
                                     blanks(13) + "WP.DEL", blanks(13) + "Read-only file system"})))
      << p.out;
  EXPECT_TRUE(p.exists("WP.JNL"));
  EXPECT_NE(p.data("WP.DEL"), old_del);

  p.faults.clear();
  p.out.clear();
  EXPECT_EQ(run(p), 0) << p.out;
  EXPECT_NE(p.out.find("*** WARNING: Took back what an interrupted run had added to the erased records file."),
            std::string::npos)
      << p.out;
  EXPECT_EQ(callsigns(p.data("WP.DEL")), (std::vector<std::string>{"OLD", "BAD"}));
  EXPECT_FALSE(p.exists("WP.JNL"));
}

// A directory sync that fails after the renames: the new database is in
// place, but the run says that it is not yet certainly on disk, and keeps
// the journal, which the next run then finds replaced.
TEST(Replacement, AFailedDirectorySyncIsAWarning) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(mixed_records()));
  p.faults.push_back(Fault{Op::sync_directory, 2, "", 0, "No space left on device"});  // the journal's is the first
  EXPECT_EQ(run(p), 0) << p.out;
  EXPECT_NE(p.out.find(lines({"*** WARNING: The new database is in place, but not yet certainly on disk.",
                              blanks(13) + "WP.SYS", blanks(13) + "No space left on device", "Done."})),
            std::string::npos)
      << p.out;
  EXPECT_EQ(callsigns(p.data("WP.SYS")), (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QC3ABC"}));
  EXPECT_TRUE(p.exists("WP.JNL"));
}

}  // namespace
}  // namespace quivant::testing
