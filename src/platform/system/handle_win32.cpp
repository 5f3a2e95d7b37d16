/*
 * Turns the integer Handle back into the HANDLE CloseHandle takes.
 */
#include <windows.h>

#include "platform/system/handle.h"

namespace platform {

void ReleaseHandle(Handle handle) { (void)::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace platform
