#include <windows.h>
// All setup is lazy: loading and unloading only report success.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
