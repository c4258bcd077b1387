#pragma once
// Lower-casing text for searches.

#include <string>
#include <string_view>

namespace tidewell::model {

// `text` mapped with Unicode's full default lower-case mapping, the same in
// every locale (a final capital sigma becomes "ς", "İ" becomes "i̇"). Bytes
// that are not well-formed UTF-8 become U+FFFD.
std::string lower_case(std::string_view text);

}  // namespace tidewell::model
