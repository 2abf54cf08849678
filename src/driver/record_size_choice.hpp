#pragma once
// Which record size the run reads and writes: the database's, told from its
// records (support/record_size.hpp) unless the command line gives it, and
// decided before anything is opened for writing. A given size is taken only
// where the records do not clearly read as the other one; the erased-records
// file must not clearly hold records of the other size either.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace quivant {

// The line that says how to give the record size.
inline constexpr std::string_view RECORD_SIZE_HINT =
    "Give --record-size=194 or --record-size=202 before the file name.";

// The bytes a file is opened with until its record size is chosen.
inline constexpr std::size_t UNSIZED_RECORDS = 1;

// The record size of `database`, open for reading with UNSIZED_RECORDS:
// `given` where the command line names one, otherwise what its records tell.
// Error 14 naming the file when the records cannot tell (with
// RECORD_SIZE_HINT), or when they clearly read as the other size than the
// one given ("The records are 194 bytes long: --record-size=202 is not
// taken."); error 100 when they cannot be read. Leaves the file's record
// size as it was.
std::size_t choose_record_size(RecordFile& database, std::optional<std::size_t> given);

// Error 6 naming `name` when an existing erased-records file clearly holds
// records of the other size than `record_size` (told by the same rule),
// with the reason. A file that cannot be opened, or whose records do not
// clearly read as the other size (a damaged one, one shorter than a
// record), is left to the opening of the erased records, which appends to
// it at the database's size; one that cannot be read is error 100.
void refuse_erased_of_other_size(Platform& platform, const std::string& name, std::size_t record_size);

}  // namespace quivant
