#pragma once
// The receiver's icon, drawn in code: a teal tile with a white wave.

#include "platform/desktop/image.h"

namespace tidewell::app {

platform::RgbaImage receiver_icon(int size = 64);

}  // namespace tidewell::app
