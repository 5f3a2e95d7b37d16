/*
 * Narrows the Handle back to the int descriptor close takes.
 */
#include <unistd.h>

#include "platform/system/handle.h"

namespace platform {

void ReleaseHandle(Handle handle) { (void)::close(static_cast<int>(handle)); }

}  // namespace platform
