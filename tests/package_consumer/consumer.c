/* Links against the installed import library and calls into the DLL: a
   creation without a window is refused with -1 before anything else runs. */
#include <stdio.h>

#include "norvale_webview2.h"

int main(void) {
  int result = webview2_create(NULL, L"https://example.org/");
  webview2_destroy();
  printf("webview2_create(NULL, ...) -> %d\n", result);
  return result == -1 ? 0 : 1;
}
