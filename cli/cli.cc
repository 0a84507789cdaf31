#include "cli/cli.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/terminal_text.h"
#include "merge/platform.h"
#include "segjoin_version.h"

namespace segjoin {
namespace {

constexpr std::string_view kUsage =
    "usage: segjoin-cli [--sync | --no-sync] [--dir DIR] PREFIX START\n"
    "       segjoin-cli --clean [--no-tags] [--sync | --no-sync] [--dir DIR]\n"
    "                   PREFIX START\n"
    "       segjoin-cli --help | --version\n"
    "\n"
    "Joins DIR/PREFIX<START>.mp3, DIR/PREFIX<START+1>.mp3, ... byte for byte\n"
    "into DIR/合成音频.mp3, up to the first missing segment or one shorter\n"
    "than 200 bytes. DIR defaults to the current directory; PREFIX may be "
    "empty.\n"
    "\n"
    "--clean joins the MPEG audio frames instead, so that players see one\n"
    "stream: each segment's tags and info frame are left out, and one info\n"
    "frame in front gives the whole length. The first segment's ID3v2 tag\n"
    "stays in front unless --no-tags. No chunk files are written.\n"
    "\n"
    "On a memory card or other removable medium each file is written through\n"
    "to the device before it takes its name, so that a card pulled once the\n"
    "job is done holds it whole. --sync does so on every disk, --no-sync on\n"
    "none.\n"
    "\n"
    "Exit status: 0 done, 1 no segment at START, 2 a file could not be\n"
    "written or read, 3 (--clean) the segments cannot form one stream,\n"
    "64 usage error, 65 PREFIX would name the chunk files, 66 DIR is not a\n"
    "folder, 74 standard output could not be written.\n";

// The job's fields, fixed by the command line; status texts become lines.
class CommandLineFields : public FieldOperations {
 public:
  CommandLineFields(std::string prefix, std::string start, std::ostream& out,
                    const OutputKind& out_kind)
      : prefix_(std::move(prefix)),
        start_(std::move(start)),
        status_(out, out_kind) {}

  std::string ReadStartNumberText() override { return start_; }
  std::string ReadPrefixText() override { return prefix_; }

  void SetStatusText(const std::string& text) override {
    last_text_ = text;
    status_.Show(text);
  }

  // Ends a progress line left open, should the job stop after one.
  void Finish() { status_.Finish(); }

  const std::string& last_text() const { return last_text_; }

 private:
  const std::string prefix_;
  const std::string start_;
  StatusOutput status_;
  std::string last_text_;
};

int UsageError(std::ostream& err, std::string_view problem) {
  err << "segjoin-cli: " << EscapeForTerminal(problem) << " (try --help)\n";
  return kExitUsage;
}

std::string WithoutTrailingSeparators(std::string directory) {
  while (directory.size() > 1 &&
         (directory.back() == '/' || directory.back() == kPathSeparator))
    directory.pop_back();
  return directory;
}

// What keeps `directory` from being the run folder, or nothing.
std::optional<std::string_view> FolderProblem(const std::string& directory) {
  // A path built from UTF-8 explicitly: on Windows a plain std::string would
  // be read in the ANSI code page.
  const std::filesystem::path path(
      std::u8string(directory.begin(), directory.end()));
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(path, error);
  if (std::filesystem::is_directory(status)) return std::nullopt;
  if (status.type() == std::filesystem::file_type::not_found)
    return "no such folder";
  if (std::filesystem::exists(status)) return "not a folder";
  return "folder cannot be reached";
}

// Reports a standard output that failed once the job is done. The job's own
// failure says more than its lost report, so its exit code wins.
int CheckOutput(int exit_code, std::ostream& out, std::ostream& err,
                std::string_view last_text) {
  out.flush();
  if (out) return exit_code;
  err << "segjoin-cli: standard output could not be written";
  if (!last_text.empty())
    err << "; the job ended with " << EscapeForTerminal(last_text);
  err << '\n' << std::flush;
  return exit_code == kExitCompleted ? kExitOutputFailed : exit_code;
}

}  // namespace

int ExitCodeFor(MergeOutcome outcome) {
  switch (outcome) {
    case MergeOutcome::kCompleted:
      return kExitCompleted;
    case MergeOutcome::kNoSegment:
      return kExitNoSegment;
    case MergeOutcome::kWriteFailed:
    case MergeOutcome::kReadFailed:
      return kExitFileError;
    case MergeOutcome::kPrefixNamesChunks:
      return kExitPrefixNamesChunks;
    case MergeOutcome::kRefused:
      return kExitRefused;
  }
  return kExitFileError;
}

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err, const OutputKind& out_kind,
                   FileSystem& file_system) {
  std::string directory = ".";
  std::vector<std::string> positional;
  bool options_done = false;
  bool clean = false;
  bool no_tags = false;
  Sync sync = Sync::kOnRemovableMedia;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Anything not spelled as an option is an operand, so "-3" is a start
    // number and an empty prefix is simply "".
    if (options_done || arg.size() < 2 || arg.substr(0, 2) != "--") {
      if (!options_done && arg == "-h") {
        out << kUsage;
        return CheckOutput(kExitCompleted, out, err, "");
      }
      positional.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help") {
      out << kUsage;
      return CheckOutput(kExitCompleted, out, err, "");
    } else if (arg == "--version") {
      out << "segjoin-cli " << kVersion << '\n';
      return CheckOutput(kExitCompleted, out, err, "");
    } else if (arg == "--dir") {
      if (++i == args.size()) return UsageError(err, "--dir needs a directory");
      directory = args[i];
    } else if (arg.substr(0, 6) == "--dir=") {
      directory = std::string(arg.substr(6));
    } else if (arg == "--clean") {
      clean = true;
    } else if (arg == "--no-tags") {
      no_tags = true;
    } else if (arg == "--sync") {
      sync = Sync::kAlways;
    } else if (arg == "--no-sync") {
      sync = Sync::kNever;
    } else {
      return UsageError(err, "unknown option " + std::string(arg));
    }
  }
  if (positional.size() != 2)
    return UsageError(err, "expected PREFIX and START");
  if (directory.empty()) return UsageError(err, "--dir is empty");
  if (no_tags && !clean) return UsageError(err, "--no-tags needs --clean");
  if (const auto problem = FolderProblem(directory)) {
    err << "segjoin-cli: " << EscapeForTerminal(directory) << ": " << *problem
        << '\n';
    return kExitNoFolder;
  }

  file_system.SetSync(sync);
  CommandLineFields fields(positional[0], positional[1], out, out_kind);
  MergeJob job(fields, WithoutTrailingSeparators(directory), file_system);
  // What the clean join drops or refuses goes to standard error, each on a
  // line of its own after any open progress line.
  auto report = [&](std::string_view line) {
    fields.Finish();
    err << "segjoin-cli: " << EscapeForTerminal(line) << '\n' << std::flush;
  };
  if (clean)
    job.UseCleanJoin({.keep_tags = !no_tags},
                     [&](const std::string& warning) { report(warning); });
  const MergeOutcome outcome = job.Run();
  if (outcome == MergeOutcome::kRefused) report(job.refusal());
  const int exit_code = ExitCodeFor(outcome);
  fields.Finish();
  return CheckOutput(exit_code, out, err, fields.last_text());
}

}  // namespace segjoin
