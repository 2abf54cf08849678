#pragma once
// The program-wide state of one run, handed to every phase.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "analysis/prefix_index.hpp"
#include "index/wp_index.hpp"
#include "platform/platform.hpp"

namespace quivant {

struct RunState {
  explicit RunState(Platform& p) : platform(p), console(p.console()) {}

  Platform& platform;
  TextFile& console;

  // The file specification as typed (parameter PARMNO); used again by the
  // final renames.
  std::string filespec;
  // From the creation of the work files on: the base name of every work file.
  std::string S;
  std::size_t PARMNO = 1;
  std::int32_t CAPACITY = 0;
  // Records of the database at start-up; then each pass's own counter.
  std::int64_t COUNT = 0;
  bool HROUTE = false;
  bool LISTING = false;
  bool INDEXING = false;
  bool VALID_1 = false;
  bool DELETED = false;

  std::unique_ptr<RecordFile> SRC;     // the database
  std::unique_ptr<RecordFile> TGT;     // base + ".$$$"
  std::unique_ptr<RecordFile> KILLED;  // base + ".DEL", only if DELETED
  bool killed_created = false;         // KILLED did not exist before this run
  std::unique_ptr<TextFile> IDX;       // base + ".IDX", with /X
  std::unique_ptr<TextFile> RESULT;    // base + ".LST", with /L
  std::unique_ptr<TextFile> HRT;       // "HROUTE.FBB", with /H

  WpIndex TOP;
  // The prefix counting of the transfer pass, with /X; its last page is
  // written by the driver after the pass.
  std::optional<PrefixCounter> prefixes;
};

}  // namespace quivant
