// The journal of the erased records: whose journal a run acts on, what it
// proves, and what a run does when it cannot be written.

#include "driver/journal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "driver_test_support.hpp"
#include "support/raw_records.hpp"

namespace quivant::testing {
namespace {

struct Killed {};

const std::string kTookBack = "*** WARNING: Took back what an interrupted run had added to the erased records file.";
const std::string kRemoved =
    "*** WARNING: Removed the journal of an interrupted run; the erased records file is kept as it is.";
const std::string kCantTell =
    "*** WARNING: Can't tell whether an interrupted run replaced the database; the erased records file is kept as "
    "it is.";

// One record of an earlier run and 50 bytes of a partial one.
std::vector<std::uint8_t> erased_before() {
  std::vector<std::uint8_t> out;
  raw_record(out, "old1", "X", 1);
  out.insert(out.end(), 50, 'z');
  return out;
}

// A database with records to erase, and .DEL, in `p`.
void setup(FakePlatform& p) {
  p.put("WP.SYS", raw_stations(12));
  p.put("WP.DEL", erased_before());
}

// A run of `p` killed at the start of the `nth` call of `op` on `file`.
void kill_at(FakePlatform& p, Op op, const std::string& file, int nth = 1) {
  p.on_call = [&, op, file, nth](Op o, const std::string& f, int n) {
    if (o == op && f == file && n == nth) throw Killed{};
  };
  EXPECT_THROW((void)run(p), Killed);
  p.on_call = nullptr;
}

// A run that appended to .DEL killed just before its renames: its journal,
// and .DEL longer than before.
void killed_before_the_renames(FakePlatform& p) {
  setup(p);
  kill_at(p, Op::link, "WP.SYS");
  ASSERT_TRUE(p.exists("WP.JNL"));
  ASSERT_GT(p.data("WP.DEL").size(), erased_before().size());
}

bool says(const FakePlatform& p, const std::string& warning, std::initializer_list<std::string> names) {
  std::string text = warning + "\r\n";
  for (const std::string& n : names) text += blanks(13) + n + "\r\n";
  return p.out.find(text) != std::string::npos;
}

// The seal of a journal's text, as the format defines it: FNV-1a of its
// bytes, then mixed.
std::string seal_of(const std::string& text) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ull;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  char out[17];
  for (int i = 15; i >= 0; --i, h >>= 4) out[i] = "0123456789ABCDEF"[h & 15];
  out[16] = 0;
  return out;
}
std::string sealed(const std::string& text) { return text + "sealed " + seal_of(text) + "\n"; }

// Whose journal a run acts on: its user's or the database's owner's, that no
// one may write who may not write the database. Any other stops a run that has records to erase with
// error 6 before .DEL is opened, and is left as it is with .DEL.
TEST(Journal, OnlyItsOwnersJournalIsActedOn) {
  static const struct {
    const char* what;
    unsigned uid, mode, gid;
    std::uint32_t euid;
    unsigned database_mode;
    const char* reason;  // nullptr: acted on
    const char* more;
  } cases[] = {
      {"the user's own", 1000, 0644, 1000, 1000, 0644, nullptr, nullptr},
      {"the database owner's, run by root", 1000, 0600, 1000, 0, 0644, nullptr, nullptr},
      {"another user's", 1001, 0644, 1000, 1000, 0644, "A journal of user mallory is in the way.", nullptr},
      {"another user's, run by root", 1001, 0444, 1000, 0, 0644, "A journal of user mallory is in the way.", nullptr},
      {"root's, run by the database's owner", 0, 0644, 0, 1000, 0644, "A journal of user root is in the way.",
       nullptr},
      {"the user's, group-writable", 1000, 0664, 1000, 1000, 0644, "A journal of user sysop is in the way.",
       "Users who may not write the database may write it."},
      {"the user's, writable by all", 1000, 0602, 1000, 1000, 0664, "A journal of user sysop is in the way.",
       "Users who may not write the database may write it."},
      {"writable by the database's group", 1000, 0664, 1000, 1000, 0664, nullptr, nullptr},
      {"writable by another group", 1000, 0664, 1002, 1000, 0664, "A journal of user sysop is in the way.",
       "Users who may not write the database may write it."},
      // A FAT or exFAT mount gives every file the same bits.
      {"as writable as the database, by all", 1000, 0777, 1000, 1000, 0777, nullptr, nullptr},
      {"a user without a name", 4242, 0644, 1000, 1000, 0644, "A journal of user 4242 is in the way.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p(with_record_size({"WP.SYS"}));
    killed_before_the_renames(p);
    p.node("WP.JNL")->uid = c.uid;
    p.node("WP.JNL")->mode = c.mode;
    p.node("WP.JNL")->gid = c.gid;
    p.node("WP.SYS")->mode = c.database_mode;
    p.euid = c.euid;
    const auto journal = p.data("WP.JNL"), del = p.data("WP.DEL");
    p.out.clear();
    if (!c.reason) {
      EXPECT_EQ(run(p), 0) << p.out;
      EXPECT_TRUE(says(p, kTookBack, {"WP.DEL"})) << p.out;
      EXPECT_FALSE(p.exists("WP.JNL"));
      continue;
    }
    EXPECT_EQ(run(p), 6) << p.out;
    const std::string reason = blanks(13) + c.reason, more = c.more ? blanks(13) + c.more : "";
    std::string tail = lines({"*** ERROR 6: Can't create erased records file.", blanks(13) + "WP.JNL", reason});
    if (c.more) tail += more + "\r\n";
    EXPECT_TRUE(p.out.ends_with(tail)) << p.out;
    EXPECT_EQ(p.data("WP.JNL"), journal);
    EXPECT_EQ(p.data("WP.DEL"), del);
  }
}

// A journal in the way does not stop a run that has nothing to erase; it is
// left as it is.
TEST(Journal, AJournalInTheWayDoesNotStopARunWithNothingToErase) {
  FakePlatform p(with_record_size({"WP.SYS"}));
  p.put("WP.SYS", database(clean_records()));
  p.put("WP.JNL", bytes_of("QUIVANT JOURNAL 2\nforged\n"));
  p.node("WP.JNL")->uid = 1001;
  EXPECT_EQ(run(p), 0) << p.out;
  EXPECT_EQ(p.text("WP.JNL"), "QUIVANT JOURNAL 2\nforged\n");
  EXPECT_FALSE(p.exists("WP.DEL"));
}

// A journal that cannot be read as one (the previous version's, damaged,
// torn, too large, its stray bytes more than .DEL held or not after whole
// records) proves nothing: .DEL is kept as it is, and the journal goes with
// a warning.
TEST(Journal, AJournalThatCannotBeReadProvesNothing) {
  const std::string first_part =
      "QUIVANT JOURNAL 2\ndatabase 57502E535953\nrecord-size 194\ndatabase-length 2328\nerased-length ";
  static const struct {
    const char* what;
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> journal;
  } cases[] = {
      {"the previous version's",
       [](const std::vector<std::uint8_t>&) {
         return bytes_of("QUIVANT JOURNAL 1\ndatabase 57502E535953\ndatabase-file 1 2\nerased-file 1 3\n"
                         "erased-length 244\nstray 7A7A\n");
       }},
      {"one byte changed",
       [](std::vector<std::uint8_t> j) {
         j[40] ^= 1;
         return j;
       }},
      {"cut short", [](std::vector<std::uint8_t> j) { return std::vector<std::uint8_t>(j.begin(), j.begin() + 60); }},
      {"empty", [](const std::vector<std::uint8_t>&) { return std::vector<std::uint8_t>{}; }},
      {"larger than any journal",
       [](std::vector<std::uint8_t> j) {
         j.resize(1 << 20, '\n');
         return j;
       }},
      {"stray bytes beyond its erased length",
       [&first_part](const std::vector<std::uint8_t>&) {
         return bytes_of(sealed(first_part + "2\nerased-tail 0000000000000000\nstray 7A7A7A\n"));
       }},
      {"stray bytes not after whole records",
       [&first_part](const std::vector<std::uint8_t>&) {
         return bytes_of(sealed(first_part + "100\nerased-tail 0000000000000000\nstray 7A7A7A\n"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p(with_record_size({"WP.SYS"}));
    killed_before_the_renames(p);
    p.put("WP.JNL", c.journal(p.data("WP.JNL")));
    const auto del = p.data("WP.DEL");
    p.out.clear();
    EXPECT_EQ(run(p), 0) << p.out;
    EXPECT_TRUE(says(p, kRemoved, {"WP.JNL"})) << p.out;
    EXPECT_FALSE(p.exists("WP.JNL"));
    // Its whole records stay; this run's come after them.
    const std::size_t whole = del.size() / kRaw * kRaw;
    ASSERT_GE(p.data("WP.DEL").size(), whole);
    EXPECT_TRUE(std::equal(del.begin(), del.begin() + static_cast<std::ptrdiff_t>(whole), p.data("WP.DEL").begin()));
  }
}

// Where .DEL is as the journal says it was, nothing is taken back, and the
// warning says so.
TEST(Journal, AJournalWhoseErasedRecordsFileNeverGrewIsOnlyRemoved) {
  FakePlatform p(with_record_size({"WP.SYS"}));
  setup(p);
  kill_at(p, Op::write, "WP.DEL");
  ASSERT_TRUE(p.exists("WP.JNL"));
  ASSERT_EQ(p.data("WP.DEL"), erased_before());
  p.out.clear();
  EXPECT_EQ(run(p), 0) << p.out;
  EXPECT_TRUE(says(p, kRemoved, {"WP.JNL"})) << p.out;
  EXPECT_EQ(p.out.find(kTookBack), std::string::npos) << p.out;
}

// A record appended over the stray bytes that reached the disk in part only
// leaves .DEL as long as it was, but not as it was: it is set back, byte for
// byte (seen through a next run whose replacement fails, and which so takes
// back its own records too).
TEST(Journal, StrayBytesWrittenOverAreSetBack) {
  FakePlatform p(with_record_size({"WP.SYS"}));
  killed_before_the_renames(p);
  std::vector<std::uint8_t> del = erased_before();
  std::fill(del.end() - 50, del.end(), 'Q');
  p.put("WP.DEL", del);
  p.faults.push_back(Fault{Op::replace, 1, "WP.$$$", 0});
  p.out.clear();
  EXPECT_EQ(run(p), 12) << p.out;
  EXPECT_TRUE(says(p, kTookBack, {"WP.DEL"})) << p.out;
  EXPECT_EQ(p.data("WP.DEL"), erased_before());
}

// Killed before the renames, with the journal's proof in it: .DEL is taken
// back only where the database's name still holds the database the journal
// describes, by its size and the checksum of its records. Killed after
// them, the newest backup holds that database instead. Where neither does,
// .DEL is kept with a warning naming both files.
TEST(Journal, TheDatabaseIsProvenByItsContents) {
  static const struct {
    const char* what;
    bool replaced;  // the run was killed after the replacement
    std::function<void(FakePlatform&)> change;
    const std::string* warning;
  } cases[] = {
      {"nothing changed", false, [](FakePlatform&) {}, &kTookBack},
      // A seal torn by a crash was never synced: nothing was renamed.
      {"its seal torn", false,
       [](FakePlatform& p) { p.files["WP.JNL"]->data.resize(p.files["WP.JNL"]->data.size() - 10); }, &kTookBack},
      {"one byte of the database changed", false, [](FakePlatform& p) { p.files["WP.SYS"]->data[200] ^= 0x20; },
       &kCantTell},
      {"a record added to the database", false,
       [](FakePlatform& p) { raw_record(p.files["WP.SYS"]->data, "QZ9ZZ", "QZ9ZZ.#1", 77); }, &kCantTell},
      {"the erased records file another file, longer", false,
       [](FakePlatform& p) {
         std::vector<std::uint8_t> other;
         for (std::uint32_t d = 900; d < 904; ++d) raw_record(other, "other", "X", d);
         p.put("WP.DEL", other);
       },
       &kRemoved},
      {"the database replaced", true, [](FakePlatform&) {}, &kRemoved},
      {"the database replaced, its backup changed", true,
       [](FakePlatform& p) { p.files["WP.W00"]->data[200] ^= 0x20; }, &kCantTell},
      {"the database replaced, its backup gone", true, [](FakePlatform& p) { p.files.erase("WP.W00"); },
       &kCantTell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p(with_record_size({"WP.SYS"}));
    setup(p);
    if (c.replaced) {
      kill_at(p, Op::sync_directory, "", 2);  // after the renames; the journal's is the first
    } else {
      kill_at(p, Op::link, "WP.SYS");
    }
    ASSERT_TRUE(p.exists("WP.JNL"));
    c.change(p);
    const std::vector<std::uint8_t> del = p.data("WP.DEL");
    p.out.clear();
    ASSERT_EQ(run(p), 0) << p.out;
    if (c.warning == &kTookBack) {
      EXPECT_TRUE(says(p, kTookBack, {"WP.DEL"})) << p.out;
    } else if (c.warning == &kRemoved) {
      EXPECT_TRUE(says(p, kRemoved, {"WP.JNL"})) << p.out;
    } else {
      EXPECT_TRUE(says(p, kCantTell, {"WP.SYS", "WP.DEL"})) << p.out;
    }
    // Kept, .DEL holds what the killed run appended, in front of this run's.
    if (c.warning != &kTookBack) {
      const std::size_t whole = del.size() / kRaw * kRaw;
      EXPECT_TRUE(std::equal(del.begin(), del.begin() + static_cast<std::ptrdiff_t>(whole), p.data("WP.DEL").begin()));
    }
    EXPECT_FALSE(p.exists("WP.JNL"));
  }
}

// A journal that cannot be made durable is removed again, and nothing was
// appended: error 101 with the system's reason, .DEL as it was.
TEST(Journal, AJournalThatCannotBeWrittenLeavesNothingBehind) {
  static const struct {
    const char* what;
    Fault fault;
  } cases[] = {
      {"its write", Fault{Op::write, 1, "WP.JNL", 0, "No space left on device"}},
      {"its sync", Fault{Op::sync, 1, "WP.JNL", 0, "Input/output error"}},
      {"its directory's sync", Fault{Op::sync_directory, 1, "", 0, "No space left on device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p(with_record_size({"WP.SYS"}));
    setup(p);
    p.faults.push_back(c.fault);
    EXPECT_EQ(run(p), 101) << p.out;
    EXPECT_TRUE(p.out.ends_with(
        lines({"*** ERROR 101: Disk write error.", blanks(13) + "WP.JNL", blanks(13) + c.fault.reason})))
        << p.out;
    EXPECT_FALSE(p.exists("WP.JNL"));
    EXPECT_EQ(p.data("WP.DEL"), erased_before());
  }
}

// The database's checksum is in the journal, on disk, before the first
// step of the rotation; a journal that cannot take it stops the run before
// anything is renamed, with .DEL taken back.
TEST(Journal, TheProofIsOnDiskBeforeAnythingIsRenamed) {
  {
    FakePlatform p(with_record_size({"WP.SYS"}));
    setup(p);
    bool checked = false;
    p.on_call = [&](Op op, const std::string& file, int) {
      if (op != Op::link || file != "WP.SYS") return;
      checked = true;
      const auto& journal = p.node("WP.JNL");
      const std::string durable(journal->durable.begin(), journal->durable.end());
      EXPECT_NE(durable.find("\ndatabase-records "), std::string::npos) << durable;
    };
    EXPECT_EQ(run(p), 0) << p.out;
    EXPECT_TRUE(checked);
  }
  {
    FakePlatform p(with_record_size({"WP.SYS"}));
    setup(p);
    const auto db = p.data("WP.SYS");
    p.faults.push_back(Fault{Op::write, 2, "WP.JNL", 0, "No space left on device"});
    EXPECT_EQ(run(p), 101) << p.out;
    EXPECT_NE(p.out.find(lines({"*** ERROR 101: Disk write error.", blanks(13) + "WP.JNL",
                                blanks(13) + "No space left on device"})),
              std::string::npos)
        << p.out;
    EXPECT_FALSE(p.exists("WP.W00"));
    EXPECT_EQ(p.data("WP.DEL"), erased_before());
    EXPECT_FALSE(p.exists("WP.JNL"));
  }
}

}  // namespace
}  // namespace quivant::testing
