// A second Windows program for the file-layer tests
// (disk_file_system_win32_test.cc), whose cases need a file held by another
// process:
//   segjoin_file_holder.exe --write PATH  holds PATH open for writing, as a
//                                         recorder does
//   segjoin_file_holder.exe --read PATH   holds PATH open for reading,
//                                         sharing only reading, as a player
//   segjoin_file_holder.exe --stage DIR   holds a staging file in DIR, as a
//                                         job does
//   segjoin_file_holder.exe --shut-down DIR
//                                         the same, then shuts down as a
//                                         window closed mid-job does
//   segjoin_file_holder.exe --commit-loop DIR
//                                         commits 合成音频.mp3 in DIR over
//                                         and over, as a job's end does
// Prints "ready" once it holds the file (after the first commit), or
// "refused" and exits 3 when it cannot; after a shut-down, "ready" also
// means it staged nothing more. Then holds on until its standard input
// closes, or it is killed.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "merge/disk_file_system.h"
#include "merge/live_staging.h"
#include "merge/naming.h"
#include "merge/win32_text.h"

namespace {

// The content each commit of --commit-loop gives the output.
constexpr size_t kCommittedSize = 256 * 1024;

bool CommitOutput(const std::string& directory) {
  using namespace segjoin;
  auto staging = RealFileSystem().CreateStagingFile(directory, nullptr);
  const std::string data(kCommittedSize, 'o');
  return staging && staging->Append(data.data(), data.size()) &&
         staging->CommitAs(JoinPath(directory, kOutputFileName),
                           CommitOf::kOutput);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace segjoin;
  if (argc != 3) return 64;
  const std::wstring_view mode = argv[1];
  HANDLE held = INVALID_HANDLE_VALUE;
  std::unique_ptr<StagingFile> staging;
  if (mode == L"--write") {
    held =
        CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (mode == L"--read") {
    held = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (mode == L"--commit-loop") {
    if (!CommitOutput(Narrow(argv[2]))) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    while (CommitOutput(Narrow(argv[2]))) {
    }
    return 3;
  } else if (mode == L"--stage" || mode == L"--shut-down") {
    staging = RealFileSystem().CreateStagingFile(Narrow(argv[2]), nullptr);
    if (staging && !(staging->Append("partial", 7) && staging->Flush()))
      staging.reset();
    if (staging && mode == L"--shut-down") {
      RemoveLiveStagingFiles();
      if (RealFileSystem().CreateStagingFile(Narrow(argv[2]), nullptr) !=
          nullptr)
        staging.reset();
    }
  } else {
    return 64;
  }
  const bool holding = held != INVALID_HANDLE_VALUE || staging != nullptr;
  std::printf(holding ? "ready\n" : "refused\n");
  std::fflush(stdout);
  if (!holding) return 3;

  char byte;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) &&
         got > 0) {
  }
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  // Shut down, a program ends without dropping its staging file, as a
  // window closed mid-job does.
  if (mode == L"--shut-down") staging.release();
  return 0;
}
