// The library's load entry. The host does all the work through the exported
// records and the gauge callbacks, so loading and unloading only succeed.
#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
