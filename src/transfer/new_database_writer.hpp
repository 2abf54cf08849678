#pragma once
// The second part of the transfer pass: the new database's records stored
// one slice after the other, behind the last, started on their way to the
// disk every 8 MB and made durable in the background, so that the sync
// before the renames finds little left (a disk cache written back only when
// asked would otherwise hold them all).

#include <cstdint>
#include <span>
#include <string>

#include "platform/platform.hpp"
#include "support/record_layout.hpp"
#include "support/worker_pool.hpp"

namespace quivant {

// The slices after which written records start going to disk: 8 MB.
inline constexpr std::size_t WRITEBACK_SLICES = (8u << 20) / (512 * WIDE_RECORD_SIZE);

class NewDatabaseWriter {
 public:
  NewDatabaseWriter(RecordFile& file, const WorkerPool& pool)
      : file_(file), persist_(pool.size() > 1, pool.thread_starter(), [this] { file_.persist(); }) {}

  // The kept records of slice s, after those of every slice before it: from
  // one thread at a time (the transfer's lane). A failed write stops the
  // run with error 101.
  void store(std::size_t s, std::span<const WpBytes> kept);
  // The background work's end: a failure of it is error 101 naming the
  // file, as a failed persist is at the file's sync.
  void finish();
  // The system's text of a failed background persist not yet reported.
  std::string persist_failure() { return file_.persist_failure(); }
  const std::string& name() const { return file_.name(); }

 private:
  RecordFile& file_;
  std::int64_t stored_ = 0;  // records stored so far
  BackgroundTask persist_;
};

}  // namespace quivant
