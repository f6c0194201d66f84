// SPDX-License-Identifier: MIT
#include "schedule/time_spec.h"

namespace velmora {

TimeSpec TimeSpec::compile(const TimeText& text) {
  TimeSpec spec;
  // An incomplete text returns the default spec: all masks stay zero and it is never due.
  if (!text.complete()) return spec;
  for (std::size_t i = 0; i < text.fields.size(); ++i) spec.masks_[i] = FieldMask(text.fields[i]);
  return spec;
}

TimeSpec TimeSpec::compile(std::string_view text) {
  return compile(ReadTimeText(text));
}

}  // namespace velmora
