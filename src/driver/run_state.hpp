#pragma once
// What the driver holds open during a run: what it must flush when a stop
// ends the run early.

#include <memory>

#include "driver/work_files.hpp"
#include "platform/platform.hpp"

namespace quivant {

struct RunState {
  std::unique_ptr<RecordFile> database;  // SRC
  WorkFiles work;
  ErasedRecords erased;                  // KILLED, once some record is to be erased
};

// Flushes whatever the open files hold, ignoring failures: used on a fatal
// stop, so that each file keeps what the run wrote into it.
void flush_open_files(RunState& state);

}  // namespace quivant
