// Stands in for the browser: appends the address it is given to
// opened-urls.txt beside itself, one line per start.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) return 2;
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  while (n > 0 && path[n - 1] != L'\\') --n;
  lstrcpyW(path + n, L"opened-urls.txt");
  FILE* out = _wfopen(path, L"a");
  if (!out) return 1;
  std::fprintf(out, "%ls\n", argv[1]);
  std::fclose(out);
  return 0;
}
