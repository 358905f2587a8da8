// The floor of a whole run: walks the job tree named by JOBROOT in-process and opens, reads and
// closes every document below JOBROOT\DOCUMENT\ once, converting nothing. No converter of the
// tree can do less file work than this; the whole-run benchmark times the program against it.
// Prints how many documents and bytes it read.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Totals {
  unsigned long long documents = 0;
  unsigned long long bytes = 0;
};

bool IsDocumentName(const wchar_t* name) {
  const std::wstring text = name;
  if (text.size() < 4) return false;
  return CompareStringOrdinal(text.c_str() + text.size() - 4, 4, L".HTM", 4, TRUE) == CSTR_EQUAL;
}

void ReadDocument(const std::wstring& path, std::vector<char>& buffer, Totals& totals) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const auto capacity = static_cast<DWORD>(buffer.size());
  DWORD got = 0;
  // A read that fills less than the buffer has reached the end: one read for a small document.
  do {
    if (!ReadFile(file, buffer.data(), capacity, &got, nullptr)) break;
    totals.bytes += got;
  } while (got == capacity);
  CloseHandle(file);
  ++totals.documents;
}

// dir ends with a backslash.
void Walk(const std::wstring& dir, std::vector<char>& buffer, Totals& totals) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      Walk(dir + name + L"\\", buffer, totals);
    } else if (IsDocumentName(found.cFileName)) {
      ReadDocument(dir + name, buffer, totals);
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

}  // namespace

int main() {
  wchar_t root[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"JOBROOT", root, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    std::fprintf(stderr, "floor: JOBROOT is not set\n");
    return 1;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  Totals totals;
  Walk(std::wstring(root) + L"DOCUMENT\\", buffer, totals);
  std::printf("floor: %llu documents, %llu bytes\n", totals.documents, totals.bytes);
  return 0;
}
