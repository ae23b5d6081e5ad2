// platform_detail.h - what the platform's own source files share; not for
// the layers above.
#pragma once

namespace plat::detail {

void note_error(int e);      // keeps the system's error for last_error()
void reset_safety_faults();  // part of reset_faults()

}  // namespace plat::detail
