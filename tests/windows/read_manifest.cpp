// Test helper: builds an activation context from a program's manifest (resource 1 of type
// RT_MANIFEST), as the system does when it starts that program, and prints what the context
// holds, one line each:
//   run level asInvoker, uiAccess false
//   supportedOS {e2011457-1546-43c5-a5fe-008deee3d3f0}
// or "error N (STEP)", N being GetLastError's code, where a step fails.
// usage: read_manifest PROGRAM
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// QueryActCtxW's information classes and their results, which the headers declare only for
// Windows 7 on (the tests' helpers are built for the oldest Windows, as the program is).
constexpr ULONG kRunLevelInformation = 5;
constexpr ULONG kCompatibilityInformation = 6;
constexpr DWORD kSupportedOsElement = 1;

struct RunLevelInformation {
  DWORD flags;
  DWORD run_level;
  DWORD ui_access;
};

struct CompatibilityElement {
  GUID id;
  DWORD type;
  ULONGLONG max_version_tested;
};

struct CompatibilityInformation {
  DWORD count;
  CompatibilityElement elements[1];  // `count` of them
};

const char* RunLevelName(DWORD level) {
  switch (level) {
    case 1: return "asInvoker";
    case 2: return "highestAvailable";
    case 3: return "requireAdministrator";
    default: return "unspecified";
  }
}

bool Failed(const char* step) {
  std::printf("error %lu (%s)\n", GetLastError(), step);
  return false;
}

bool PrintRunLevel(HANDLE context) {
  RunLevelInformation information = {};
  if (!QueryActCtxW(0, context, nullptr, kRunLevelInformation, &information,
                    sizeof information, nullptr))
    return Failed("run level");
  std::printf("run level %s, uiAccess %s\n", RunLevelName(information.run_level),
              information.ui_access ? "true" : "false");
  return true;
}

void PrintElement(const CompatibilityElement& element) {
  const GUID& id = element.id;
  std::printf("%s {%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}\n",
              element.type == kSupportedOsElement ? "supportedOS" : "other", id.Data1,
              id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
              id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
}

bool PrintCompatibility(HANDLE context) {
  SIZE_T size = 0;
  QueryActCtxW(0, context, nullptr, kCompatibilityInformation, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size < sizeof(DWORD) ? sizeof(DWORD) : size);
  if (!QueryActCtxW(0, context, nullptr, kCompatibilityInformation, buffer.data(),
                    buffer.size(), nullptr))
    return Failed("compatibility");
  DWORD count = 0;
  std::memcpy(&count, buffer.data(), sizeof count);
  const std::size_t first = offsetof(CompatibilityInformation, elements);
  for (DWORD index = 0; index < count && first + (index + 1) * sizeof(CompatibilityElement) <=
                                             buffer.size(); ++index) {
    CompatibilityElement element;
    std::memcpy(&element, buffer.data() + first + index * sizeof element, sizeof element);
    PrintElement(element);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: read_manifest PROGRAM\n", stderr);
    return 2;
  }
  ACTCTXA request = {};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = argv[1];
  request.lpResourceName = MAKEINTRESOURCEA(1);
  const HANDLE context = CreateActCtxA(&request);
  if (context == INVALID_HANDLE_VALUE) {
    Failed("CreateActCtx");
    return 1;
  }
  const bool printed = PrintRunLevel(context) && PrintCompatibility(context);
  ReleaseActCtx(context);
  return printed ? 0 : 1;
}
