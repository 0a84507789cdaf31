#include "cli/cli.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/series_list.h"
#include "cli/terminal_text.h"
#include "merge/naming.h"
#include "merge/platform.h"
#include "merge/text_to_int.h"
#include "segjoin_version.h"

namespace segjoin {
namespace {

constexpr std::string_view kUsage =
    "usage: segjoin-cli [--sync | --no-sync] [--dir DIR] PREFIX START\n"
    "       segjoin-cli --clean [--no-tags] [--sync | --no-sync] [--dir DIR]\n"
    "                   PREFIX START\n"
    "       segjoin-cli --list [--dir DIR]\n"
    "       segjoin-cli --help | --version\n"
    "\n"
    "Joins DIR/PREFIX<START>.mp3, DIR/PREFIX<START+1>.mp3, ... byte for byte\n"
    "into DIR/合成音频.mp3, up to the first missing segment or one shorter\n"
    "than 200 bytes. DIR defaults to the current directory; PREFIX may be "
    "empty.\n"
    "Without --dir, a folder in PREFIX is the folder of the job\n"
    "(~/rec/take 1 joins ~/rec/take1.mp3, ... into ~/rec/合成音频.mp3);\n"
    "with --dir, PREFIX's folder must be relative to DIR.\n"
    "\n"
    "--list prints the series in DIR, one a line (prefix, first and last\n"
    "number, count, size, gaps and short segments), then the command that\n"
    "joins each. It writes nothing.\n"
    "\n"
    "--clean joins the MPEG audio frames instead, so that players see one\n"
    "stream: each segment's tags and info frame are left out, and one info\n"
    "frame in front gives the whole length. The first segment's ID3v2 tag\n"
    "stays in front unless --no-tags. No chunk files are written.\n"
    "\n"
    "The output is written through to the device before it takes its name\n"
    "(on a card, each chunk file too), so that a card pulled or a power cut\n"
    "once the job is done leaves it whole. --no-sync leaves that to the\n"
    "system, as cp does; --sync is the default.\n"
    "\n"
    "Exit status: 0 done, 1 no segment at START, 2 a file could not be\n"
    "written or read, 3 (--clean) the segments cannot form one stream,\n"
    "64 usage error, 65 PREFIX would name the chunk files, 66 DIR is not a\n"
    "folder, 74 standard output could not be written. Failures are explained\n"
    "in one line on standard error.\n";

constexpr std::string_view kLicenceLine =
    "MIT License: Copyright (c) the segjoin authors";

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

// `text` as one word for the shell the user types into: as it is when that
// is safe, else quoted (single quotes on POSIX, double quotes for cmd.exe).
std::string ShellWord(std::string_view text) {
  const bool plain =
      !text.empty() &&
      text.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv"
          "wxyz0123456789._/:@%+=,-\\") == std::string_view::npos &&
      (kPathSeparator == '\\' || text.find('\\') == std::string_view::npos);
  bool wide = false;  // UTF-8 text such as Chinese needs no quotes
  for (const char c : text)
    wide = wide || static_cast<unsigned char>(c) >= 0x80;
  if (plain) return std::string(text);
  if (wide && text.find_first_of(" \t'\"$`\\!*?[]()<>|&;#~{}") ==
                  std::string_view::npos)
    return std::string(text);
  if (kPathSeparator == '\\') return "\"" + std::string(text) + "\"";
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The command that joins the series `prefix` from `start`.
std::string JoinCommand(const std::optional<std::string>& dir_option,
                        std::string_view prefix, int32_t start) {
  std::string command = "segjoin-cli ";
  if (dir_option) command += "--dir " + ShellWord(*dir_option) + " ";
  command += ShellWord(prefix) + " " + FormatDecimal(start);
  return command;
}

// "p3.mp3 ... p9.mp3" or "p3.mp3" for the segments of `prefix` found.
std::string SpanOf(std::string_view prefix,
                   const std::vector<SeriesMember>& members) {
  std::string span = SegmentFileName(prefix, members.front().number);
  if (members.size() > 1)
    span += " ... " + SegmentFileName(prefix, members.back().number);
  return span;
}

std::string Segments(size_t count) {
  return std::to_string(count) + (count == 1 ? " segment" : " segments");
}

// Why a segment ends the series, as the end of a sentence naming it.
std::string_view EndsBecause(SeriesEnd why) {
  switch (why) {
    case SeriesEnd::kMissing:
      return "is missing";
    case SeriesEnd::kNotAFile:
      return "is a folder or other non-file";
    case SeriesEnd::kBeingWritten:
      return "is still being written by another program";
    case SeriesEnd::kShort:
      return "is under 200 bytes";
    case SeriesEnd::kTooLarge:
      return "is 2 GiB or larger";
    case SeriesEnd::kRefusedLink:
      return "is a link that another user put in this shared folder, not "
             "followed";
  }
  return "is missing";
}

void ErrorLine(std::ostream& err, std::string_view line) {
  err << "segjoin-cli: " << EscapeForTerminal(line) << '\n' << std::flush;
}

// Where the segments of `prefix` lie: the job's folder and the folder in
// the prefix (with --dir, "sub/p" reads DIR/sub), and the names' own prefix.
struct SegmentPlace {
  std::string folder;
  std::string name_prefix;
};

SegmentPlace PlaceOf(const std::string& directory, const std::string& prefix) {
  const std::string_view folder = PrefixFolder(prefix);
  if (folder.empty()) return {directory, prefix};
  return {JoinPath(directory, folder), prefix.substr(folder.size() + 1)};
}

// Nothing at START: where the series should have begun, and what the folder
// holds instead.
void ExplainNoSegment(std::ostream& err, const std::string& directory,
                      const std::string& prefix, const MergeJob& job) {
  const MergeJob::SeriesStop& stop = job.series_stop();
  std::string line = "the series starts at " +
                     JoinPath(directory, stop.segment_name) + ", which " +
                     std::string(EndsBecause(stop.why));
  const SegmentPlace place = PlaceOf(directory, prefix);
  const std::vector<FolderFile> files =
      ReadFolderFiles(place.folder).value_or(std::vector<FolderFile>());
  const std::string& name_prefix = place.name_prefix;
  const std::vector<SeriesMember> ours = SegmentsOf(files, name_prefix);
  std::string trimmed = name_prefix;
  trimmed.erase(0, trimmed.find_first_not_of(" \t"));
  trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
  std::vector<SeriesMember> near;
  if (trimmed != prefix) near = SegmentsOf(files, trimmed);
  if (!ours.empty()) {
    line += "; found " + Segments(ours.size()) +
            " of that prefix: " + SpanOf(prefix, ours);
  } else if (!near.empty()) {
    line += "; PREFIX has spaces at its start or end, and the folder holds " +
            SpanOf(trimmed, near);
  } else if (!FindSeries(files).empty()) {
    line += "; the folder holds other series: segjoin-cli --list shows them";
  } else {
    line += "; the folder holds no segments";
  }
  ErrorLine(err, line);
}

// A job that completed but left later segments of its prefix behind.
void WarnOfLaterSegments(std::ostream& err, const std::string& directory,
                         const std::string& prefix, const MergeJob& job) {
  const MergeJob::SeriesStop& stop = job.series_stop();
  const SegmentPlace place = PlaceOf(directory, prefix);
  const std::optional<std::vector<FolderFile>> files =
      ReadFolderFiles(place.folder, place.name_prefix, /*sizes=*/false);
  if (!files) return;
  std::vector<SeriesMember> later = SegmentsOf(*files, place.name_prefix);
  std::erase_if(later, [&](const SeriesMember& member) {
    return !stop.LeftOut(member.number);
  });
  if (later.empty()) return;
  ErrorLine(err, "warning: the series ended at " + stop.segment_name +
                     ", which " + std::string(EndsBecause(stop.why)) + "; " +
                     Segments(later.size()) +
                     (later.size() == 1 ? " after it was" : " after it were") +
                     " left out (" + SpanOf(prefix, later) + ")");
}

// The job's file failure with the system's reason.
void ExplainFileFailure(std::ostream& err, const std::string& directory,
                        MergeOutcome outcome, const MergeJob& job) {
  std::string line =
      outcome == MergeOutcome::kReadFailed ? "cannot read " : "cannot write ";
  line += JoinPath(directory, job.failed_file());
  if (!job.failure_reason().empty()) line += ": " + job.failure_reason();
  ErrorLine(err, line);
}

// A prefix that already ends in a segment number, as when the number of the
// first file was typed into it ("2023-05-201846011" for
// "2023-05-201846011.mp3"): the job would join some other part of the
// recording, and replace the output with it. The series the file belongs
// to, if it is one. `spelled_folder` is the folder the user put in front of
// PREFIX, which the command to suggest keeps.
std::optional<std::string> NumberInPrefix(
    const std::string& directory, const std::string& prefix,
    std::string_view spelled_folder,
    const std::optional<std::string>& dir_option) {
  if (prefix.empty() || prefix.back() < '0' || prefix.back() > '9')
    return std::nullopt;
  const std::string name = prefix + std::string(kExtension);
  // The recorder's own prefixes end in digits: only a file of that very
  // name is worth reading the whole folder for.
  const std::string path = JoinPath(directory, name);
  std::error_code error;
  if (!std::filesystem::is_regular_file(
          std::filesystem::path(std::u8string(path.begin(), path.end())),
          error))
    return std::nullopt;
  const std::optional<std::vector<FolderFile>> files =
      ReadFolderFiles(directory);
  if (!files) return std::nullopt;
  const std::vector<Series> series = FindSeries(*files);
  const Series* holding = SeriesHolding(series, name);
  if (holding == nullptr || holding->prefix == prefix) return std::nullopt;
  return "PREFIX " + prefix + " ends in a segment number: " + name +
         " is a segment of " + ShellWord(holding->prefix) +
         "; to join that "
         "series: " +
         JoinCommand(dir_option, std::string(spelled_folder) + holding->prefix,
                     holding->first());
}

// --list: the series in `directory` and the commands that join them.
int ListSeries(const std::string& directory,
               const std::optional<std::string>& dir_option, std::ostream& out,
               std::ostream& err) {
  const std::optional<std::vector<FolderFile>> files =
      ReadFolderFiles(directory);
  if (!files) {
    ErrorLine(err, directory + ": the folder cannot be read");
    return kExitNoFolder;
  }
  const std::vector<Series> series = FindSeries(*files);
  if (series.empty()) {
    ErrorLine(err, "no segments in " + directory);
    return kExitNoSegment;
  }
  for (const Series& one : series) {
    std::string line =
        ShellWord(one.prefix) + ": " + FormatDecimal(one.first()) + "-" +
        FormatDecimal(one.last()) + ", " + Segments(one.members.size()) + ", " +
        DescribeSize(one.total_size());
    if (const auto gaps = one.Gaps(); !gaps.empty())
      line += "; missing " + DescribeRanges(gaps);
    if (const auto short_ones = one.ShortOnes(); !short_ones.empty())
      line += "; under 200 bytes " + DescribeRanges(short_ones);
    out << EscapeForTerminal(line) << '\n';
  }
  out << '\n';
  for (const Series& one : series)
    out << EscapeForTerminal(JoinCommand(dir_option, one.prefix, one.first()))
        << '\n';
  return CheckOutput(kExitCompleted, out, err, "");
}

// Whether `path` starts from a root: "/x", and on Windows "C:\x", "\x".
bool IsRooted(const std::string& path) {
  const std::filesystem::path as_path(std::u8string(path.begin(), path.end()));
  return as_path.has_root_path();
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
  std::optional<std::string> dir_option;
  std::vector<std::string> positional;
  bool options_done = false;
  bool clean = false;
  bool no_tags = false;
  Sync sync = Sync::kAlways;
  bool list = false;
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
      out << "segjoin-cli " << kVersion << '\n' << kLicenceLine << '\n';
      return CheckOutput(kExitCompleted, out, err, "");
    } else if (arg == "--dir") {
      if (++i == args.size()) return UsageError(err, "--dir needs a directory");
      dir_option = args[i];
    } else if (arg.substr(0, 6) == "--dir=") {
      dir_option = std::string(arg.substr(6));
    } else if (arg == "--clean") {
      clean = true;
    } else if (arg == "--no-tags") {
      no_tags = true;
    } else if (arg == "--sync") {
      sync = Sync::kAlways;
    } else if (arg == "--no-sync") {
      sync = Sync::kNever;
    } else if (arg == "--list") {
      list = true;
    } else {
      return UsageError(err, "unknown option " + std::string(arg));
    }
  }
  if (dir_option && dir_option->empty())
    return UsageError(err, "--dir is empty");
  std::string directory = dir_option.value_or(".");
  if (list) {
    if (!positional.empty() || clean || no_tags)
      return UsageError(err, "--list takes --dir alone");
    if (const auto problem = FolderProblem(directory)) {
      ErrorLine(err, directory + ": " + std::string(*problem));
      return kExitNoFolder;
    }
    return ListSeries(directory, dir_option, out, err);
  }
  if (positional.size() != 2)
    return UsageError(err, "expected PREFIX and START");
  if (no_tags && !clean) return UsageError(err, "--no-tags needs --clean");
  std::string prefix = positional[0];
  const std::string& start = positional[1];
  std::string spelled_folder;  // the folder in front of PREFIX, as typed
  if (!HasLeadingNumber(start))
    return UsageError(err, "START is not a number: " + start);
  if (dir_option) {
    if (IsRooted(prefix))
      return UsageError(err, "PREFIX " + prefix +
                                 " is a full path; with --dir it must be "
                                 "relative to DIR, or leave --dir out");
  } else if (const size_t separator =
                 prefix.find_last_of(kPathSeparator == '/' ? "/" : "/\\");
             separator != std::string::npos) {
    // The job works where the segments are, as the user's shell names them;
    // the separator stays, so that "/p" gives "/".
    directory = prefix.substr(0, separator + 1);
    spelled_folder = directory;
    prefix.erase(0, separator + 1);
  }
  if (const auto problem = FolderProblem(directory)) {
    ErrorLine(err, directory + ": " + std::string(*problem));
    return kExitNoFolder;
  }
  directory = WithoutTrailingSeparators(directory);
  if (const auto number_in_prefix =
          NumberInPrefix(directory, prefix, spelled_folder, dir_option)) {
    ErrorLine(err, *number_in_prefix);
    return kExitUsage;
  }

  file_system.SetSync(sync);
  CommandLineFields fields(prefix, start, out, out_kind);
  MergeJob job(fields, directory, file_system);
  // What the clean join drops or refuses goes to standard error, each on a
  // line of its own after any open progress line.
  auto report = [&](std::string_view line) {
    fields.Finish();
    ErrorLine(err, line);
  };
  if (clean)
    job.UseCleanJoin({.keep_tags = !no_tags},
                     [&](const std::string& warning) { report(warning); });
  const MergeOutcome outcome = job.Run();
  fields.Finish();
  switch (outcome) {
    case MergeOutcome::kRefused:
      ErrorLine(err, job.refusal());
      break;
    case MergeOutcome::kNoSegment:
      ExplainNoSegment(err, directory, prefix, job);
      break;
    case MergeOutcome::kReadFailed:
    case MergeOutcome::kWriteFailed:
      ExplainFileFailure(err, directory, outcome, job);
      break;
    case MergeOutcome::kCompleted:
      WarnOfLaterSegments(err, directory, prefix, job);
      break;
    case MergeOutcome::kPrefixNamesChunks:
      break;
  }
  return CheckOutput(ExitCodeFor(outcome), out, err, fields.last_text());
}

}  // namespace segjoin
