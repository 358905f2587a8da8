// The floor of a whole run: walks the job tree named by JOBROOT in-process and opens, reads and
// closes every document below JOBROOT\DOCUMENT\ once, converting nothing. No converter of the
// tree can do less file work than this; the whole-run benchmark times the program against it.
// Prints how many documents and bytes it read.
//
// "bench_floor.exe --write-twice PATH" is the floor of one large document's conversion: it
// copies the file at PATH twice into new files beside it (as the run writes the document's
// original to its journal, and its converted text over the document), each copy flushed
// (FlushFileBuffers) once written, and deletes the copies.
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

// Copies source to target in pieces of 4 MiB, then flushes target.
bool CopyFlushed(const std::wstring& source, const std::wstring& target) {
  HANDLE in = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE;
  std::vector<char> piece(std::size_t{4} << 20);
  DWORD got = 0;
  while (ok && ReadFile(in, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) &&
         got > 0) {
    DWORD put = 0;
    ok = WriteFile(out, piece.data(), got, &put, nullptr) && put == got;
  }
  ok = ok && FlushFileBuffers(out);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  return ok;
}

int WriteTwice(const std::wstring& path) {
  bool ok = true;
  for (const wchar_t* suffix : {L".copy1", L".copy2"}) {
    ok = CopyFlushed(path, path + suffix) && ok;
    DeleteFileW((path + suffix).c_str());
  }
  std::printf("floor: %s\n", ok ? "wrote the document twice" : "could not write it twice");
  return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--write-twice") return WriteTwice(argv[2]);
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
