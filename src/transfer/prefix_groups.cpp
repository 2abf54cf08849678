#include "transfer/prefix_groups.hpp"

#include <string>

#include "support/text_output.hpp"
#include "support/text_routines.hpp"

namespace quivant {

void PrefixGroups::count(std::string_view callsign, bool new_entry) {
  // An empty prefix has no character of its own: the group is named by the
  // callsign's first character, which for any other prefix is the same.
  const char group = callsign.empty() ? ' ' : callsign[0];
  if (!new_entry || (started_ && group == group_)) {
    ++group_count_;
    return;
  }
  std::string line;
  if (started_) {
    line = cat({" ", NUMBER(group_count_)});
    line += CRLF;
  }
  line += "... ";
  line += group;
  line += ": ";
  say(console_, line);
  (void)console_.flush();
  started_ = true;
  group_ = group;
  group_count_ = 1;
}

}  // namespace quivant
