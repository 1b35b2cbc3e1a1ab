// libFuzzer target: numberValue reads any text without fault and never
// gives NaN.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Text text(reinterpret_cast<const char*>(data), size);
  double value = numberValue(text);
  if (std::isnan(value)) std::abort();
  return 0;
}
