// A database named through symbolic links, on the real program: the run
// works on the file the links finally name, as if its path had been typed.
// Work files, backups and the listing go beside that file, HROUTE.FBB into
// the current directory, and the links stay as they were.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver_test_support.hpp"
#include "support/process_helpers.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Every name under `dir`, links not followed.
std::set<std::string> names_under(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(e.path().lexically_relative(dir).string());
  return names;
}

struct Link {
  const char* name;
  const char* target;  // "@" stands for the top directory's absolute path
};

struct Layout {
  const char* what;
  std::vector<const char*> directories;
  std::vector<Link> links;  // made in this order
  const char* database;     // the real file
  const char* typed;        // the name on the command line
};

std::string expand(const std::string& target, const fs::path& top) {
  return target.starts_with("@") ? top.string() + target.substr(1) : target;
}

void make(const Layout& layout, const fs::path& top) {
  for (const char* d : layout.directories) fs::create_directories(top / d);
  for (const Link& l : layout.links) fs::create_symlink(expand(l.target, top), top / l.name);
}

const std::vector<std::string> kSorted = {"QA1XYZ", "QB7ZZ", "QC3ABC"};

TEST(SymlinkDatabase, TheRunWorksOnTheFileTheLinksName) {
  const std::vector<Layout> layouts = {
      {"a relative link into a sibling directory",
       {"etc", "data"},
       {{"etc/WP.SYS", "../data/wp.sys"}},
       "data/wp.sys",
       "etc/WP.SYS"},
      {"an absolute link", {"data"}, {{"WP.SYS", "@/data/WP.SYS"}}, "data/WP.SYS", "WP.SYS"},
      {"a chain of two links",
       {"etc", "data"},
       {{"WP.SYS", "etc/WP.SYS"}, {"etc/WP.SYS", "../data/wp.sys"}},
       "data/wp.sys",
       "WP.SYS"},
      {"a link beside its file", {}, {{"WP.SYS", "BOARD.DAT"}}, "BOARD.DAT", "WP.SYS"},
      // board/.. is deep, not the top directory: the path is the system's to
      // follow, not to be shortened by hand.
      {"a link in a directory reached through a link",
       {"deep/x", "deep/data"},
       {{"board", "deep/x"}, {"deep/x/WP.SYS", "../data/wp.sys"}},
       "deep/data/wp.sys",
       "board/WP.SYS"},
  };
  const std::string db = text_of(database(mixed_records()));

  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    TempDir top;
    make(layout, top.path());
    write_file((top.path() / layout.database).string(), db);
    const std::set<std::string> before = names_under(top.path());

    std::string out;
    EXPECT_EQ(run_in(top.path(), cat({"'", QUIVANT_BINARY, "' /H /L /X ", layout.typed}), out), 0) << out;

    const fs::path real = layout.database;
    const std::string base = (real.parent_path() / real.stem()).string();
    std::set<std::string> expected = before;
    for (const char* extension : {".W00", ".DEL", ".LST", ".IDX"}) expected.insert(base + extension);
    expected.insert("HROUTE.FBB");
    EXPECT_EQ(names_under(top.path()), expected);

    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(top.path() / real)));
    EXPECT_EQ(callsigns(bytes_of(read_file((top.path() / real).string()))), kSorted);
    EXPECT_EQ(read_file((top.path() / (base + ".W00")).string()), text_of(database(mixed_records_corrected())));
    EXPECT_EQ(callsigns(bytes_of(read_file((top.path() / (base + ".DEL")).string()))), std::vector<std::string>{"BAD"});
    for (const Link& l : layout.links) {
      EXPECT_TRUE(fs::is_symlink(top.path() / l.name)) << l.name;
      EXPECT_EQ(fs::read_symlink(top.path() / l.name).string(), expand(l.target, top.path())) << l.name;
    }
  }
}

// A link that leads nowhere: not found, under the name as typed, with the
// system's reason.
TEST(SymlinkDatabase, ALinkThatLeadsToNoFileIsNotFound) {
  const struct {
    Layout layout;
    const char* reason;
  } cases[] = {
      {{"a dangling link", {}, {{"WP.SYS", "data/wp.sys"}}, nullptr, "WP.SYS"}, "No such file or directory"},
      {{"a chain ending nowhere",
        {"etc"},
        {{"WP.SYS", "etc/WP.SYS"}, {"etc/WP.SYS", "../data/wp.sys"}},
        nullptr,
        "WP.SYS"},
       "No such file or directory"},
      {{"a loop", {"etc"}, {{"etc/a", "b"}, {"etc/b", "a"}}, nullptr, "etc/a"}, "Too many levels of symbolic links"},
      {{"a link to itself", {}, {{"WP.SYS", "WP.SYS"}}, nullptr, "WP.SYS"}, "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout.what);
    TempDir top;
    make(c.layout, top.path());
    const std::set<std::string> before = names_under(top.path());
    std::string out;
    EXPECT_EQ(run_in(top.path(), cat({"'", QUIVANT_BINARY, "' /H /L /X ", c.layout.typed}), out), 1) << out;
    EXPECT_TRUE(out.ends_with(lines({"Initialising.", "*** ERROR 1: White Pages database not found.",
                                     blanks(13) + c.layout.typed, blanks(13) + c.reason})))
        << out;
    EXPECT_EQ(names_under(top.path()), before);
  }
}

// A 41st link in a chain is a loop for all the run can tell: it follows no
// further than the system follows links in a path. (That 40 are followed is
// the platform's test: a run that gets through meets the board check, which
// looks at the machine's processes.)
TEST(SymlinkDatabase, AChainOfMoreThanFortyLinksIsNotFollowed) {
  constexpr int kLinks = 41;
  TempDir top;
  const std::string db = text_of(database(mixed_records()));
  write_file((top.path() / "wp.sys").string(), db);
  // L1 names L2, ... and the last names the database.
  for (int n = 1; n <= kLinks; ++n)
    fs::create_symlink(n == kLinks ? std::string("wp.sys") : cat({"L", std::to_string(n + 1)}),
                       top.path() / cat({"L", std::to_string(n)}));
  const std::set<std::string> before = names_under(top.path());
  std::string out;
  EXPECT_EQ(run_in(top.path(), cat({"'", QUIVANT_BINARY, "' L1"}), out), 1) << out;
  EXPECT_TRUE(out.ends_with(lines({"Initialising.", "*** ERROR 1: White Pages database not found.", blanks(13) + "L1",
                                   blanks(13) + "Too many levels of symbolic links"})))
      << out;
  EXPECT_EQ(names_under(top.path()), before);
  EXPECT_EQ(read_file((top.path() / "wp.sys").string()), db);
}

// The stops after the links are followed name the files by the path of the
// real file, which reaches them from the current directory.
TEST(SymlinkDatabase, LaterStopsNameTheWorkFilesBesideTheRealFile) {
  const Layout layouts[] = {
      {"a relative link into a sibling directory",
       {"etc", "data/wp.LST"},
       {{"etc/WP.SYS", "../data/wp.sys"}},
       "data/wp.sys",
       "etc/WP.SYS"},
      {"a link in a directory reached through a link",
       {"deep/x", "deep/data/wp.LST"},
       {{"board", "deep/x"}, {"deep/x/WP.SYS", "../data/wp.sys"}},
       "deep/data/wp.sys",
       "board/WP.SYS"},
  };
  const std::string db = text_of(database(mixed_records()));
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    TempDir top;
    make(layout, top.path());
    write_file((top.path() / layout.database).string(), db);
    std::string out;
    EXPECT_EQ(run_in(top.path(), cat({"'", QUIVANT_BINARY, "' /L ", layout.typed}), out), 4) << out;
    const std::string heading = "*** ERROR 4: Can't create listing file.\r\n" + blanks(13);
    const auto at = out.find(heading);
    ASSERT_NE(at, std::string::npos) << out;
    const auto name_at = at + heading.size();
    const std::string name = out.substr(name_at, out.find("\r\n", name_at) - name_at);
    const fs::path listing = fs::path(layout.database).parent_path() / "wp.LST";
    EXPECT_TRUE(name.ends_with("/wp.LST")) << name;
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(top.path() / name, top.path() / listing, ec)) << name << " is not " << listing;
    EXPECT_TRUE(out.ends_with(blanks(13) + name + "\r\n" + blanks(13) + "Is a directory\r\n")) << out;
    EXPECT_EQ(read_file((top.path() / layout.database).string()), db);
  }
}

}  // namespace
}  // namespace quivant::testing

namespace quivant::testing {
namespace {

// As root: a link is followed only where its owner is root, the user who
// runs, or the owner of the file it names; a link that another user (who may
// write in the database's directory) made to someone else's file is refused
// with error 1, naming both owners, and that file stays untouched. Every link
// of a chain counts.
TEST(LinkOwners, ALinkOfAnotherUserToSomeoneElsesFileIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links other owners";
  static const struct {
    const char* what;
    uid_t first_link, second_link, file;
    bool followed;
  } cases[] = {
      {"links of root", 0, 0, 65534, true},
      {"links of the file's owner", 65534, 65534, 65534, true},
      {"a link of another user to root's file", 65534, 0, 0, false},
      {"the second link of the chain another user's", 0, 65534, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string db = text_of(database(clean_records()));
    write_file(dir.file("accounts"), db);
    ASSERT_EQ(::chown(dir.file("accounts").c_str(), c.file, c.file), 0);
    fs::create_symlink("accounts", dir.path() / "middle");
    fs::create_symlink("middle", dir.path() / "wp.sys");
    ASSERT_EQ(::lchown(dir.file("wp.sys").c_str(), c.first_link, c.first_link), 0);
    ASSERT_EQ(::lchown(dir.file("middle").c_str(), c.second_link, c.second_link), 0);
    std::string out;
    const int code = run_in(dir.path(), cat({"'", QUIVANT_BINARY, "' wp.sys"}), out);
    if (c.followed) {
      EXPECT_EQ(code, 0) << out;
    } else {
      EXPECT_EQ(code, 1) << out;
      EXPECT_TRUE(out.ends_with(lines({"*** ERROR 1: White Pages database not found.", blanks(13) + "wp.sys",
                                       blanks(13) + "The link is owned by nobody, the file it names by root: not followed."})))
          << out;
      EXPECT_EQ(read_file(dir.file("accounts")), db);
      EXPECT_FALSE(fs::exists(dir.path() / "accounts.W00"));
    }
  }
}

}  // namespace
}  // namespace quivant::testing
