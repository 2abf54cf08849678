#pragma once
// Which record size the run reads and writes: the database's, told from its
// records (support/record_size.hpp) unless the command line gives it, and
// decided before anything is written. The erased-records file must hold
// records of the same size.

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

// Gives `database`, opened with UNSIZED_RECORDS, its record size: `given`
// where the command line names one, otherwise what its records tell.
// Error 14 when they cannot tell; error 100 when they cannot be read.
std::size_t choose_record_size(RecordFile& database, std::optional<std::size_t> given);

// Error 6 when an existing erased-records file `name` holds records of the
// other size (told by the same rule; for 202-byte records, from its bytes up
// to its last whole record), naming it with the reason. A file shorter
// than a record of either size is appended to as it is. A file that cannot
// be opened, or whose size the rule cannot tell, is left to the opening of
// the erased records; one that cannot be read is error 100.
void refuse_erased_of_other_size(Platform& platform, const std::string& name, std::size_t record_size);

}  // namespace quivant
