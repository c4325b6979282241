#include "gotmpl/escape.h"

namespace vtr::gotmpl {

Status EscapeTemplate(std::string_view, TreeMap*, Arena*) { return Ok(); }

}  // namespace vtr::gotmpl
