// Developer diagnostic: with KVL_TRACE_FILE set, one line per bridge request and answer
// ("<unix ms> invoke <name>", "<unix ms> answer <name> ok|err") is appended to that file.
// Only names are written: never arguments, answers or secrets.
#pragma once

#include <string_view>

namespace kvl::platform {

void trace_line(std::string_view event, std::string_view name, std::string_view detail = {});

}  // namespace kvl::platform
