// Test helper: holds a file open, as another program would, until standard input has a line
// or ends. Prints "held" once the file is open.
// usage: hold_file read|write read|read-write PATH  (the access, what it shares)
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: hold_file read|write read|read-write PATH\n", stderr);
    return 2;
  }
  const DWORD access = std::strcmp(argv[1], "write") == 0 ? GENERIC_WRITE : GENERIC_READ;
  const DWORD share = std::strcmp(argv[2], "read-write") == 0
                          ? FILE_SHARE_READ | FILE_SHARE_WRITE
                          : FILE_SHARE_READ;
  const HANDLE file = CreateFileA(argv[3], access, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char byte = 0;
  DWORD count = 0;
  while (ReadFile(input, &byte, 1, &count, nullptr) && count == 1 && byte != '\n') {
  }
  CloseHandle(file);
  return 0;
}
