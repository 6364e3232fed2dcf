/* wine-run.sh's helper: keeps the prefix's desktop open while its wineserver
 * runs.
 *
 * Wine's server closes a desktop one second after the last program using it
 * has gone, and with it the desktop process (explorer.exe /desktop). The next
 * program that creates a window then starts that process again and waits for
 * it: seconds on a loaded machine, for every test that shows a window after a
 * pause. This program uses the desktop and waits forever; the server start
 * (wine-run.sh --server-start) starts it in the background, and ending the
 * server (--server-stop) ends it. A second copy in the same prefix leaves at
 * once. It shows no window. */
#include <windows.h>

int main(void) {
  HANDLE running = CreateMutexW(NULL, FALSE, L"Local\\norvale-wine-desktop-keeper");
  if (running == NULL || GetLastError() == ERROR_ALREADY_EXISTS) return 0;
  /* The first call that needs the desktop makes this thread one of its users
   * (and starts the desktop process if it is not running yet). */
  GetDesktopWindow();
  Sleep(INFINITE);
  return 0;
}
