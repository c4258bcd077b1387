#pragma once
// The process keeper's program (linux/keeper/process_keeper.c), built with
// the receiver and embedded in its program file (see src/platform/CMakeLists.txt).

#include <cstddef>

namespace tidewell::platform::linux_impl {

extern const unsigned char keeper_image[];
extern const std::size_t keeper_image_size;

}  // namespace tidewell::platform::linux_impl
