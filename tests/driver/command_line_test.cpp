// The command line "QUIVANT [/H] [/L] [/X] filespec" and the help text.

#include "driver/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "driver_test_support.hpp"

namespace quivant::testing {
namespace {

// One command line and what read_command_line must make of it. In a row with help set, PARMNO and
// S are placeholders (0 and an empty string) that expect_scan does not compare.
struct ScanCase {
  std::vector<std::string> parameters;  // from parameter 1 on
  // H, L and X are compared with HROUTE, LISTING and INDEXING; help is the inverse of usable.
  bool H, L, X, help;
  // Position of the file specification, counted with the program name as parameter 0, so {"/l",
  // "/x", "wp.sys"} gives 3. Skipped and repeated switches count too.
  std::size_t PARMNO;
  std::string S;
};

void expect_scan(const ScanCase& c) {
  // The program name fills index 0, which makes the first typed parameter number 1, as PARMNO
  // expects.
  std::vector<std::string> parameters{"C:\\UTIL\\QUIVANT.EXE"};
  parameters.insert(parameters.end(), c.parameters.begin(), c.parameters.end());
  // Brackets keep the parameter boundaries visible in a failure message: "/L" and "/X" show as
  // [/L][/X].
  std::string typed;
  for (const auto& s : c.parameters) typed += "[" + s + "]";
  SCOPED_TRACE(typed);
  const CommandLine cl = read_command_line(parameters);
  // The three switches are compared even when help is expected, because those read before the scan
  // gave up stay set: "/L", "/list" ends in help with LISTING true, while "/LX" alone sets neither
  // L nor X.
  EXPECT_EQ(cl.HROUTE, c.H);
  EXPECT_EQ(cl.LISTING, c.L);
  EXPECT_EQ(cl.INDEXING, c.X);
  EXPECT_EQ(cl.usable, !c.help);
  if (!c.help) {
    EXPECT_EQ(cl.PARMNO, c.PARMNO);
    EXPECT_EQ(cl.filespec, c.S);
  }
}

// A slash with just H, L or X, in either case, sets that switch. A longer word beginning with one
// of these letters, such as /HROUTE or /xx, leads to help, while other slash words are skipped but
// still counted: "/Quiet", "/9", "/?", "WP.SYS" gives PARMNO 4. The first parameter without a
// slash in front is the file specification and ends the scan, so a malformed "/LX" behind it does
// no harm.
TEST(CommandLine, SwitchesUpToTheFileSpecification) {
  static const ScanCase cases[] = {
      // parameters                           H      L      X      help   PARMNO S
      {{}, false, false, false, true, 0, ""},
      {{"WP.SYS"}, false, false, false, false, 1, "WP.SYS"},
      {{"/L"}, false, true, false, true, 0, ""},  // a switch but no file specification
      {{"/H", "/L", "/X"}, true, true, true, true, 0, ""},
      {{"/l", "/x", "wp.sys"}, false, true, true, false, 3, "wp.sys"},
      {{"/h", "C:\\FBB\\WP.SYS"}, true, false, false, false, 2, "C:\\FBB\\WP.SYS"},
      {{"/X", "/H", "/L", "WP"}, true, true, true, false, 4, "WP"},
      {{"/H", "/h", "/H", "WP.SYS"}, true, false, false, false, 4, "WP.SYS"},
      {{"/Q", "WP.SYS"}, false, false, false, false, 2, "WP.SYS"},
      {{"/Quiet", "/9", "/?", "WP.SYS"}, false, false, false, false, 4, "WP.SYS"},
      {{"/LX", "WP.SYS"}, false, false, false, true, 0, ""},
      {{"/HROUTE", "WP.SYS"}, false, false, false, true, 0, ""},
      {{"/L", "/list", "WP.SYS"}, false, true, false, true, 0, ""},
      {{"/xx", "WP.SYS"}, false, false, false, true, 0, ""},
      {{"WP.SYS", "/L"}, false, false, false, false, 1, "WP.SYS"},  // never looked at
      {{"WP.SYS", "/LX"}, false, false, false, false, 1, "WP.SYS"},
      {{"-L", "WP.SYS"}, false, false, false, false, 1, "-L"},
      {{"/", "WP.SYS"}, false, false, false, false, 2, "WP.SYS"},  // no letter: skipped
      {{"/"}, false, false, false, true, 0, ""},
      {{"/L", "/", "/X", "WP.SYS"}, false, true, true, false, 4, "WP.SYS"},
  };
  for (const ScanCase& c : cases) expect_scan(c);
}

// The second slash has to be looked for before the first letter is judged: /home/fbb/WP.SYS would
// otherwise count as a longer word on H and lead to help, and "/L/" would be near a switch. A lone
// "/" has only one slash and is still skipped, and a "/LX" ahead of a path still leads to help.
TEST(CommandLine, ParameterWithASecondSlashIsAnAbsolutePath) {
  static const ScanCase cases[] = {
      // parameters                                      H      L      X      help   PARMNO S
      {{"/var/ax25/fbb/wp/wp.sys"}, false, false, false, false, 1, "/var/ax25/fbb/wp/wp.sys"},
      {{"/home/fbb/WP.SYS"}, false, false, false, false, 1, "/home/fbb/WP.SYS"},  // H and more, yet no help
      {{"/L", "/X", "/abs/path"}, false, true, true, false, 3, "/abs/path"},
      {{"/h", "/srv/fbb/WP.SYS"}, true, false, false, false, 2, "/srv/fbb/WP.SYS"},
      {{"//WP.SYS"}, false, false, false, false, 1, "//WP.SYS"},  // a database in the root directory
      {{"/x/y"}, false, false, false, false, 1, "/x/y"},          // not /X
      {{"/L/"}, false, false, false, false, 1, "/L/"},
      {{"/var/wp.sys", "/L"}, false, false, false, false, 1, "/var/wp.sys"},  // switch after the path
      {{"/var/wp.sys", "/x/y"}, false, false, false, false, 1, "/var/wp.sys"},
      {{"/", "/srv/WP.SYS"}, false, false, false, false, 2, "/srv/WP.SYS"},
      {{"/LX", "/srv/WP.SYS"}, false, false, false, true, 0, ""},
      {{"/Q", "/abs/WP"}, false, false, false, false, 2, "/abs/WP"},
  };
  for (const ScanCase& c : cases) expect_scan(c);
}

// The capacity is passed in and must appear as a plain signed decimal, without grouping or
// padding, for zero and negative values as well.
TEST(CommandLine, HelpTextAndCapacitySentence) {
  static const struct {
    std::int32_t capacity;
    const char* text;
  } cases[] = {{999984, "999984"}, {0, "0"}, {-9, "-9"}, {134217711, "134217711"}};
  for (const auto& c : cases) {
    FakePlatform p;
    HELP(p.console(), c.capacity);
    EXPECT_EQ(p.out, help_text(c.text));
  }
}

// Carries the scan results through to whole runs: a switch counts only if it stands before the
// file specification, so "wp.sys", "/L", "/X", "/H" writes none of the three optional files.
TEST(CommandLine, SwitchesDecideWhichOptionalFilesARunWrites) {
  static const struct {
    std::vector<std::string> parameters;
    int exit_code;
    // Names that must and must not exist afterwards; a file in neither list is not checked.
    std::vector<std::string> present, absent;
  } cases[] = {
      {{"/l", "/x", "wp.sys"}, 0, {"wp.sys", "wp.LST", "wp.IDX", "wp.W00"}, {"HROUTE.FBB", "wp.$$$"}},
      {{"/H", "wp.sys"}, 0, {"wp.sys", "HROUTE.FBB"}, {"wp.LST", "wp.IDX"}},
      {{"/Q", "wp.sys"}, 0, {"wp.sys", "wp.W00"}, {"wp.LST", "wp.IDX", "HROUTE.FBB"}},
      {{"wp.sys", "/L", "/X", "/H"}, 0, {"wp.sys", "wp.W00"}, {"wp.LST", "wp.IDX", "HROUTE.FBB"}},
      // Taken as the file specification, which names no file.
      {{"-L", "wp.sys"}, 1, {"wp.sys"}, {"wp.W00", "wp.$$$", "-L", "wp.LST"}},
  };
  for (const auto& c : cases) {
    // The first parameter differs in every row, so it is enough to identify the failing one.
    SCOPED_TRACE(c.parameters.front());
    FakePlatform p(with_record_size(c.parameters));
    p.put("wp.sys", database(clean_records()));
    EXPECT_EQ(run(p), c.exit_code);
    for (const auto& name : c.present) EXPECT_TRUE(p.exists(name)) << name;
    for (const auto& name : c.absent) EXPECT_FALSE(p.exists(name)) << name;
  }
}

// WP.SYS exists here, yet the run must fail: "-L" has already been taken as the file specification
// and what follows it is ignored.
TEST(CommandLine, DashParameterIsTheDatabaseName) {
  FakePlatform p({"--record-size=194", "-L", "WP.SYS"});
  p.put("WP.SYS", database(clean_records()));
  EXPECT_EQ(run(p), 1);
  // The 13 blanks match the length of "*** ERROR 1: ", so the name and the system's message line
  // up under the error text.
  EXPECT_EQ(p.out, kNoEms + kBannerHeading +
                       lines({"Initialising.", "*** ERROR 1: White Pages database not found.", blanks(13) + "-L",
                              blanks(13) + "No such file or directory"}));
}

// --help, -h and --version count where a switch may stand; the first of them
// decides. The help is byte for byte what a line without a file specification
// shows; the version is one line and nothing else.
TEST(CommandLine, HelpAndVersionOptions) {
  // A run without parameters supplies the reference help text. ASSERT stops the test if that run
  // fails, since the help rows below would then be compared with the wrong text.
  FakePlatform bare;
  ASSERT_EQ(run(bare), 0);
  const std::string help = bare.out;
  const std::string version = "quivant 1.07\r\n";
  enum class Shows { help, version, run, not_found };
  // "/LX" alone would lead to help, but a later --version still wins over it. The options are
  // matched exactly, including case, so "-H" and "--Version" are taken as database names.
  static const struct {
    std::vector<std::string> parameters;
    Shows shows;
    int exit_code;
  } cases[] = {
      {{"--help"}, Shows::help, 0},
      {{"-h"}, Shows::help, 0},
      {{"/L", "--help", "WP.SYS"}, Shows::help, 0},
      {{"--help", "--version"}, Shows::help, 0},
      {{"WP.SYS", "--help"}, Shows::run, 0},     // after the file specification: ignored
      {{"WP.SYS", "--version"}, Shows::run, 0},
      {{"--version"}, Shows::version, 0},
      {{"/X", "--version", "WP.SYS"}, Shows::version, 0},
      {{"--version", "-h", "WP.SYS"}, Shows::version, 0},
      {{"/LX", "--version"}, Shows::version, 0},
      {{"--helpme"}, Shows::not_found, 1},        // any other "-" parameter names the database
      {{"-H", "WP.SYS"}, Shows::not_found, 1},
      {{"--Version"}, Shows::not_found, 1},
  };
  for (const auto& c : cases) {
    std::string typed;
    for (const auto& s : c.parameters) typed += "[" + s + "]";
    SCOPED_TRACE(typed);
    FakePlatform p(with_record_size(c.parameters));
    // The database is there in every row, so a not_found result can only come from the parameter
    // taken as its name.
    p.put("WP.SYS", database(clean_records()));
    EXPECT_EQ(run(p), c.exit_code);
    switch (c.shows) {
      case Shows::help:
        EXPECT_EQ(p.out, help);
        break;
      case Shows::version:
        EXPECT_EQ(p.out, version);
        EXPECT_TRUE(p.overlay_names.empty());  // no start-up at all
        break;
      case Shows::run:
        EXPECT_TRUE(p.out.ends_with("Done.\r\n\r\n")) << p.out;
        break;
      case Shows::not_found:
        // The rows of this kind have the mistaken name as their first parameter, and the error
        // must repeat it as typed.
        EXPECT_TRUE(p.out.ends_with(lines({"*** ERROR 1: White Pages database not found.",
                                           blanks(13) + c.parameters.front(),
                                           blanks(13) + "No such file or directory"})))
            << p.out;
        break;
    }
    // Help, version and a database that is not found must all end without leaving a sorted work
    // copy behind.
    if (c.shows != Shows::run) {
      EXPECT_FALSE(p.exists("WP.$$$"));
    }
  }
}

// --dry-run stands where a switch may; after the file specification it is
// no option, and anything else beginning with it is the file specification.
TEST(CommandLine, DryRunOptionAsksForATrialRun) {
  static const struct {
    std::vector<std::string> parameters;  // from parameter 1 on
    bool dry_run;
    bool usable;
    std::string S;
  } cases[] = {
      {{"--dry-run", "WP.SYS"}, true, true, "WP.SYS"},
      {{"/L", "--dry-run", "--summary=A", "/X", "WP.SYS"}, true, true, "WP.SYS"},
      {{"--dry-run", "--dry-run", "WP.SYS"}, true, true, "WP.SYS"},
      {{"WP.SYS", "--dry-run"}, false, true, "WP.SYS"},
      {{"--dry-runs"}, false, true, "--dry-runs"},
      {{"--dry-run"}, true, false, "*"},
  };
  for (const auto& c : cases) {
    std::string typed;
    for (const auto& p : c.parameters) typed += "[" + p + "]";
    SCOPED_TRACE(typed);
    std::vector<std::string> parameters{"C:\\UTIL\\QUIVANT.EXE"};
    parameters.insert(parameters.end(), c.parameters.begin(), c.parameters.end());
    const CommandLine cl = read_command_line(parameters);
    EXPECT_EQ(cl.dry_run, c.dry_run);
    EXPECT_EQ(cl.usable, c.usable);
    EXPECT_EQ(cl.filespec, c.S);
  }
}

// --summary=FILE stands where a switch may, as --record-size does, the last
// one given counting; without a file name it stops the run with error 15
// before anything is opened.
TEST(CommandLine, SummaryOptionNamesTheSummaryFile) {
  static const struct {
    std::vector<std::string> parameters;  // from parameter 1 on
    std::optional<std::string> summary;
    bool bad;
    std::string S;
  } cases[] = {
      {{"--summary=RUN.SUM", "WP.SYS"}, "RUN.SUM", false, "WP.SYS"},
      {{"/L", "--summary=/var/log/q.sum", "/X", "WP.SYS"}, "/var/log/q.sum", false, "WP.SYS"},
      {{"--summary=A", "--summary=B", "WP.SYS"}, "B", false, "WP.SYS"},
      {{"--summary=a b", "WP.SYS"}, "a b", false, "WP.SYS"},
      {{"--summary", "WP.SYS"}, std::nullopt, true, "WP.SYS"},
      {{"--summary=", "WP.SYS"}, std::nullopt, true, "WP.SYS"},
      {{"--summaryfile", "WP.SYS"}, std::nullopt, true, "WP.SYS"},
      {{"WP.SYS", "--summary=A"}, std::nullopt, false, "WP.SYS"},  // after the file specification: ignored
  };
  for (const auto& c : cases) {
    std::string typed;
    for (const auto& p : c.parameters) typed += "[" + p + "]";
    SCOPED_TRACE(typed);
    std::vector<std::string> parameters{"C:\\UTIL\\QUIVANT.EXE"};
    parameters.insert(parameters.end(), c.parameters.begin(), c.parameters.end());
    const CommandLine cl = read_command_line(parameters);
    EXPECT_EQ(cl.summary, c.summary);
    EXPECT_EQ(cl.bad_summary, c.bad);
    EXPECT_EQ(cl.filespec, c.S);
    EXPECT_TRUE(cl.usable);
  }
  FakePlatform p({"--record-size=194", "--summary", "WP.SYS"});
  p.put("WP.SYS", database(clean_records()));
  EXPECT_EQ(run(p), 15);
  EXPECT_EQ(p.out, kNoEms + kBannerHeading +
                       lines({"*** ERROR 15: Can't create summary file.",
                              blanks(13) + "Give --summary=FILE before the file name."}));
  EXPECT_EQ(p.files.size(), 1u);
}

// As for other tools: the help and the version asked for that cannot be
// written are a failure.
TEST(CommandLine, HelpAndVersionThatCannotBeWrittenFail) {
  // Both options give exit code 0 when the console accepts the text, so the 1 expected here comes
  // from the failed write alone.
  for (const char* option : {"--help", "--version"}) {
    FakePlatform p({option});
    p.console_full = true;
    EXPECT_EQ(run(p), 1) << option;
  }
}

}  // namespace
}  // namespace quivant::testing
