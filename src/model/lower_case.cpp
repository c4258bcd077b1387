#include "model/lower_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tidewell::model {

std::string lower_case(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale: no language's special rules, context rules such as the
  // final sigma still apply.
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace tidewell::model
