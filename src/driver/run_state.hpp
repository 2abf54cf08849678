#pragma once
// What the driver holds open during a run: what it must flush when a stop
// ends the run early.

#include <memory>
#include <string>

#include "driver/summary_file.hpp"
#include "driver/work_files.hpp"
#include "platform/platform.hpp"

namespace quivant {

struct RunState {
  std::unique_ptr<FileLock> database_lock;  // held until the run ends
  std::unique_ptr<RecordFile> database;     // SRC
  WorkFiles work;
  ErasedRecords erased;                     // KILLED, once some record is to be erased
  std::unique_ptr<SummaryFile> summary;     // with --summary=FILE, once the run has begun
};

// On a fatal stop: takes back the records appended to the erased-records
// file, which the database still holds. The other open files keep what the
// run wrote into them: their destructors hand it to the system, ignoring
// failures, when the run ends.
// Returns why the erased records could not be taken back, if they could not.
std::string settle_open_files(Platform& platform, RunState& state);

}  // namespace quivant
