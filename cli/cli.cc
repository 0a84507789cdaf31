/*
 * Turns a command line into one of three jobs: --list prints the series in a folder, --all joins
 * every recording in it through AllRecordingsJob, and otherwise PREFIX and START name one series
 * for MergeJob. ParseArguments fills a Request and refuses bad combinations before any file is
 * touched. RunCommandLine then picks the mode, and each mode checks its folder before it sets the
 * sync mode and runs its job. Status texts go to standard output through StatusLines, while each
 * failure or warning is one line on standard error, prefixed with the program name and escaped for
 * the terminal. Each mode's exit code passes through CheckOutput, so a standard output that could
 * not be written turns a success into a code of its own.
 */
#include "cli/cli.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/series_list.h"
#include "cli/terminal_text.h"
#include "merge/all_recordings_job.h"
#include "merge/naming.h"
#include "merge/platform.h"
#include "merge/series_finder.h"
#include "merge/series_rule.h"
#include "merge/text_to_int.h"
#include "segjoin_version.h"

namespace segjoin {
namespace {

// The minimum size is read from kMinimumSegmentSize, so the help text follows that constant.
std::string Usage() {
  const std::string min_size = std::to_string(kMinimumSegmentSize);
  return "usage: segjoin-cli [--sync | --no-sync] [--dir DIR] [-o FILE] "
         "PREFIX START\n"
         "       segjoin-cli --clean [--no-tags] [--sync | --no-sync] "
         "[--dir DIR]\n"
         "                   [-o FILE] PREFIX START\n"
         "       segjoin-cli --all [--clean [--no-tags]] [--sync | --no-sync] "
         "[--dir DIR]\n"
         "       segjoin-cli --list [--dir DIR]\n"
         "       segjoin-cli --help | --version\n"
         "\n"
         "Joins DIR/PREFIX<START>.mp3, DIR/PREFIX<START+1>.mp3, ... byte for "
         "byte\n"
         "into DIR/合成音频.mp3, up to the first missing segment or one "
         "shorter\n"
         "than " +
         min_size +
         " bytes. DIR defaults to the current directory; "
         "PREFIX may be empty.\n"
         "The ending .mp3 may be in any case (.MP3).\n"
         "Without --dir, a folder in PREFIX is the folder of the job\n"
         "(~/rec/take 1 joins ~/rec/take1.mp3, ... into ~/rec/合成音频.mp3);\n"
         "with --dir, PREFIX's folder must be relative to DIR.\n"
         "\n"
         "-o FILE, --output FILE writes the output to FILE instead, in any "
         "folder,\n"
         "whole or not at all, and no chunk files. FILE may not be a segment "
         "of\n"
         "the series.\n"
         "\n"
         "--all joins every recording in DIR into a file of its own beside "
         "its\n"
         "segments, PREFIX_合成音频.mp3, without chunk files. A recording "
         "whose file\n"
         "is newer than its segments is left alone, so a second run changes\n"
         "nothing. One line on standard error for each recording that failed "
         "or\n"
         "was cut short, then a line that sums up.\n"
         "\n"
         "--list prints the series in DIR, one a line (prefix, first and "
         "last\n"
         "number, count, size, gaps and short segments), then the command "
         "that\n"
         "joins each. It writes nothing.\n"
         "\n"
         "--clean joins the MPEG audio frames instead, so that players see "
         "one\n"
         "stream: each segment's tags and info frame are left out, and one "
         "info\n"
         "frame in front gives the whole length. The first segment's ID3v2 "
         "tag\n"
         "stays in front unless --no-tags. No chunk files are written.\n"
         "\n"
         "The output is written through to the device before it takes its "
         "name\n"
         "(on a card, each chunk file too), so that a card pulled or a power "
         "cut\n"
         "once the job is done leaves it whole. --no-sync leaves that to the\n"
         "system, as cp does; --sync is the default.\n"
         "\n"
         "Exit status: 0 done, 1 no segment at START, 2 a file could not be\n"
         "written or read (--all: a recording failed or was cut short), 3 "
         "(--clean)\n"
         "the segments cannot form one stream, 64 usage error, 65 PREFIX "
         "would\n"
         "name the chunk files, 66 DIR is not a folder or cannot be listed, "
         "74\n"
         "standard output could not be written. Failures are explained in "
         "one\n"
         "line on standard error.\n";
}

constexpr std::string_view kLicenceLine =
    "MIT License: Copyright (c) the segjoin authors";

// The job's status texts, which become lines.
class StatusLines : public StatusField {
 public:
  StatusLines(std::ostream& out, const OutputKind& out_kind)
      : status_(out, out_kind) {}

  void SetStatusText(const std::string& text) override {
    // The text is kept even when showing it fails, so CheckOutput can still name the job's last
    // text if standard output is lost.
    last_text_ = text;
    status_.Show(text);
  }

  // Ends a progress line left open, should the job stop after one.
  void Finish() { status_.Finish(); }

  const std::string& last_text() const { return last_text_; }

 private:
  StatusOutput status_;
  std::string last_text_;
};

// Always returns kExitUsage, so a parser can return the call as its own result. The problem is
// escaped for the terminal; the hint after it is not.
int UsageError(std::ostream& err, std::string_view problem) {
  err << "segjoin-cli: " << EscapeForTerminal(problem) << " (try --help)\n";
  return kExitUsage;
}

std::string WithoutTrailingSeparators(std::string directory) {
  // Removal stops at one character, so "/" stays the root while "rec//" becomes "rec". Either '/'
  // or the platform's own separator is removed.
  while (directory.size() > 1 &&
         (directory.back() == '/' || directory.back() == kPathSeparator))
    directory.pop_back();
  return directory;
}

// Reports a standard output that failed once the job is done. The job's own
// failure says more than its lost report, so its exit code wins.
int CheckOutput(int exit_code, std::ostream& out, std::ostream& err,
                std::string_view last_text) {
  // Flushing first makes a failed write of buffered text show in the stream's state.
  out.flush();
  if (out) return exit_code;
  err << "segjoin-cli: standard output could not be written";
  if (!last_text.empty())
    err << "; the job ended with " << EscapeForTerminal(last_text);
  err << '\n' << std::flush;
  // Only a success becomes kExitOutputFailed; any other code is kept as it was.
  return exit_code == kExitCompleted ? kExitOutputFailed : exit_code;
}

// `text` as one word for the shell the user types into: as it is when that
// is safe, else quoted (single quotes on POSIX, double quotes for cmd.exe).
std::string ShellWord(std::string_view text) {
  // A word made of these characters alone needs no quotes. A backslash counts only where it is the
  // separator, since a POSIX shell reads it as an escape.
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
  // Non-ASCII text such as a Chinese prefix is left bare when it holds none of these shell
  // characters.
  if (wide && text.find_first_of(" \t'\"$`\\!*?[]()<>|&;#~{}") ==
                  std::string_view::npos)
    return std::string(text);
  // With a backslash separator, the word goes in double quotes as it is, with nothing inside
  // escaped.
  if (kPathSeparator == '\\') return std::string("\"").append(text) + "\"";
  // On POSIX each single quote becomes '\'' (close, escaped quote, reopen): it's gives 'it'\''s',
  // and an empty prefix gives ''.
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
  // --dir appears only when the user gave it, and as typed, so the suggested command works from
  // the same current folder.
  if (dir_option) command += "--dir " + ShellWord(*dir_option) + " ";
  command += ShellWord(prefix) + " " + FormatDecimal(start);
  return command;
}

// "p3.mp3 ... p9.mp3" or "p3.mp3" for the segments of `prefix` found.
std::string SpanOf(std::string_view prefix,
                   const std::vector<SeriesMember>& members) {
  // Callers pass a non-empty list; each checks for segments first.
  std::string span = SegmentFileName(prefix, members.front().number);
  if (members.size() > 1)
    span += " ... " + SegmentFileName(prefix, members.back().number);
  return span;
}

// A count of one gives "1 segment"; any other count, zero included, gives "N segments".
std::string Segments(size_t count) {
  return std::to_string(count) + (count == 1 ? " segment" : " segments");
}

std::string UnderMinimum() {
  return "under " + std::to_string(kMinimumSegmentSize) + " bytes";
}

// Why a segment ends the series, as the end of a sentence naming it.
std::string EndsBecause(SeriesEnd why) {
  switch (why) {
    case SeriesEnd::kMissing:
      return "is missing";
    case SeriesEnd::kNotAFile:
      return "is a folder or other non-file";
    case SeriesEnd::kBeingWritten:
      return "is still being written by another program";
    case SeriesEnd::kShort:
      return "is " + UnderMinimum();
    case SeriesEnd::kTooLarge:
      return "is 2 GiB or larger";
    case SeriesEnd::kRefusedLink:
      return "is a link that another user put in this shared folder, not "
             "followed";
  }
  // Reached only by a value outside the listed cases.
  return "is missing";
}

void ErrorLine(std::ostream& err, std::string_view line) {
  // Each line is flushed at once, so it is not held back behind later output.
  err << "segjoin-cli: " << EscapeForTerminal(line) << '\n' << std::flush;
}

// The options and operands of one command line.
struct Request {
  // The folder as the user typed it. It is empty when --dir was not given, which means the current
  // folder and keeps --dir out of suggested commands.
  std::optional<std::string> dir_option;
  std::vector<std::string> operands;
  std::optional<std::string> output;
  bool clean = false;
  bool no_tags = false;
  bool list = false;
  bool all = false;
  // Writing through to the device is the default, as the help text says.
  Sync sync = Sync::kAlways;
};

// Reads `args` into `request`; an exit code when the command line is done
// already (--help, --version, a usage error).
std::optional<int> ParseArguments(const std::vector<std::string>& args,
                                  Request& request, std::ostream& out,
                                  std::ostream& err) {
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Anything not spelled as an option is an operand, so "-3" is a start
    // number and an empty prefix is simply "".
    const bool option =
        !options_done && arg.size() >= 2 &&
        (arg.substr(0, 2) == "--" || arg == "-h" || arg == "-o");
    // Only "-h" and "-o" are short options; "-" and any other single-dash word fall to the
    // operands.
    if (!option) {
      request.operands.emplace_back(arg);
    } else if (arg == "--") {
      // After "--", every word is an operand, even one spelled like --all.
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      // Help and version end the parse at once, whatever follows them, and a failed write turns
      // into the output-failure code.
      out << Usage();
      return CheckOutput(kExitCompleted, out, err, "");
    } else if (arg == "--version") {
      out << "segjoin-cli " << kVersion << '\n' << kLicenceLine << '\n';
      return CheckOutput(kExitCompleted, out, err, "");
    } else if (arg == "--dir") {
      // The next word is taken whatever it is, so --dir --all makes "--all" the folder. A --dir at
      // the end of the line is a usage error.
      if (++i == args.size()) return UsageError(err, "--dir needs a directory");
      request.dir_option = args[i];
    } else if (arg.substr(0, 6) == "--dir=") {
      // The = form may give an empty folder, which the checks below refuse.
      request.dir_option = std::string(arg.substr(6));
    } else if (arg == "-o" || arg == "--output") {
      if (++i == args.size())
        return UsageError(err, std::string(arg) + " needs a file");
      request.output = args[i];
    } else if (arg.substr(0, 9) == "--output=") {
      request.output = std::string(arg.substr(9));
    } else if (arg == "--clean") {
      request.clean = true;
    } else if (arg == "--no-tags") {
      request.no_tags = true;
    } else if (arg == "--sync") {
      request.sync = Sync::kAlways;
    } else if (arg == "--no-sync") {
      request.sync = Sync::kNever;
    } else if (arg == "--list") {
      request.list = true;
    } else if (arg == "--all") {
      request.all = true;
    } else {
      return UsageError(err, "unknown option " + std::string(arg));
    }
  }
  // These checks run after the whole line is read, in this order, so the first that fails names
  // the problem. For example, --list with --all gets the --list message, and -o "" p 1 gets the
  // empty-file one.
  if (request.dir_option && request.dir_option->empty())
    return UsageError(err, "--dir is empty");
  if (request.output && request.output->empty())
    return UsageError(err, "-o FILE is empty");
  if (request.no_tags && !request.clean)
    return UsageError(err, "--no-tags needs --clean");
  if (request.list && (!request.operands.empty() || request.clean ||
                       request.all || request.output))
    return UsageError(err, "--list takes --dir alone");
  if (request.all && !request.operands.empty())
    return UsageError(err, "--all takes no PREFIX or START");
  if (request.all && request.output)
    return UsageError(err, "--all names each output itself; leave -o out");
  // A single join needs exactly PREFIX and START; an empty PREFIX still counts as one operand.
  if (!request.list && !request.all && request.operands.size() != 2)
    return UsageError(err, "expected PREFIX and START");
  return std::nullopt;
}

// The folder must be one; says why not.
bool CheckFolder(FileSystem& file_system, const std::string& directory,
                 std::ostream& err) {
  std::string why;
  // The file system fills in the reason, which follows the folder's name on the error line.
  if (file_system.IsFolder(directory, &why)) return true;
  ErrorLine(err, directory + ": " + why);
  return false;
}

// A folder's plain .mp3 files, or nothing with the line that says why.
std::optional<std::vector<FolderEntry>> ListOrSay(FileSystem& file_system,
                                                  const std::string& folder,
                                                  std::ostream& err) {
  std::string why;
  // SegmentFilter decides which names come back. The listing failure is reported here, so callers
  // only return their exit code.
  auto files = file_system.ListFolder(folder, SegmentFilter(), &why);
  if (!files) ErrorLine(err, "cannot list " + folder + ": " + why);
  return files;
}

// Where the segments of `prefix` lie: the job's folder and the folder in
// the prefix (with --dir, "sub/p" reads DIR/sub), and the names' own prefix.
struct SegmentPlace {
  // The folder to list, with any folder in PREFIX joined onto the job's folder.
  std::string folder;
  // PREFIX without its folder, as the segment names begin.
  std::string name_prefix;
};

SegmentPlace PlaceOf(const std::string& directory, const std::string& prefix) {
  const PrefixParts parts = SplitPrefix(prefix);
  // A prefix without a folder keeps both parts as given. "sub/p" instead gives DIR joined with
  // sub, and "p".
  if (parts.folder.empty()) return {directory, prefix};
  return {JoinPath(directory, parts.folder), std::string(parts.name_prefix)};
}

// Nothing at START: where the series should have begun, and what the folder
// holds instead.
void ExplainNoSegment(std::ostream& err, FileSystem& file_system,
                      const std::string& directory, const std::string& prefix,
                      const MergeJob& job) {
  // The stop names the START segment itself, since nothing came before it.
  const MergeJob::SeriesStop& stop = job.series_stop();
  std::string line = "the series starts at " +
                     JoinPath(directory, stop.segment_name) + ", which " +
                     EndsBecause(stop.why);
  const SegmentPlace place = PlaceOf(directory, prefix);
  std::string why;
  // Lists the folder where the prefix's segments would lie, which differs from `directory` when
  // PREFIX carries a folder.
  const std::optional<std::vector<FolderEntry>> files =
      file_system.ListFolder(place.folder, SegmentFilter(), &why);
  // A folder that cannot be listed is named with its reason on the same line, so it is not taken
  // for a folder without segments.
  if (!files) {
    ErrorLine(err, line + "; cannot list " + place.folder + ": " + why);
    return;
  }
  const std::string& name_prefix = place.name_prefix;
  const std::vector<SeriesMember> ours = SegmentsOf(*files, name_prefix);
  // Trims spaces and tabs from both ends. An all-blank prefix becomes empty: find_first_not_of
  // gives npos, and the second erase then starts at 0.
  std::string trimmed = name_prefix;
  trimmed.erase(0, trimmed.find_first_not_of(" \t"));
  trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
  std::vector<SeriesMember> near;
  if (trimmed != prefix) near = SegmentsOf(*files, trimmed);
  // Hints come in order of closeness: segments of this very prefix that begin elsewhere, then the
  // same prefix without its blanks, then any other series, then none at all.
  if (!ours.empty()) {
    line += "; found " + Segments(ours.size()) +
            " of that prefix: " + SpanOf(prefix, ours);
  } else if (!near.empty()) {
    line += "; PREFIX has spaces at its start or end, and the folder holds " +
            SpanOf(trimmed, near);
  } else if (!FindSeries(*files).empty()) {
    line += "; the folder holds other series: segjoin-cli --list shows them";
  } else {
    line += "; the folder holds no segments";
  }
  ErrorLine(err, line);
}

// "2 segments after it were left out (p4.mp3 ... p5.mp3)".
std::string LeftOut(std::string_view prefix,
                    const std::vector<SeriesMember>& later) {
  // One segment reads "1 segment after it was left out (p4.mp3)"; more than one reads "were".
  return Segments(later.size()) +
         (later.size() == 1 ? " after it was" : " after it were") +
         " left out (" + SpanOf(prefix, later) + ")";
}

// A job that completed but left later segments of its prefix behind, or a
// last segment that the recorder is still writing.
void WarnOfLaterSegments(std::ostream& err, const std::string& prefix,
                         const MergeJob& job) {
  const MergeJob::SeriesStop& stop = job.series_stop();
  std::vector<SeriesMember> later;
  // Without the job's listing of the prefix's files, nothing can be counted, and only the
  // being-written warning can show.
  if (job.prefix_files()) {
    later = SegmentsOf(*job.prefix_files(), SplitPrefix(prefix).name_prefix);
    std::erase_if(later, [&](const SeriesMember& member) {
      return !stop.LeftOut(member.number);
    });
  }
  const std::string ended = "warning: the series ended at " +
                            stop.segment_name + ", which " +
                            EndsBecause(stop.why);
  // A series that simply ran out, with nothing later and no segment being written, gets no
  // warning.
  if (!later.empty()) {
    ErrorLine(err, ended + "; " + LeftOut(prefix, later));
  } else if (stop.why == SeriesEnd::kBeingWritten) {
    ErrorLine(err, ended +
                       "; it was left out: join again once the "
                       "recording has ended");
  }
}

// The job's file failure with the system's reason.
void ExplainFileFailure(std::ostream& err, MergeOutcome outcome,
                        const MergeJob& job) {
  std::string line =
      outcome == MergeOutcome::kReadFailed ? "cannot read " : "cannot write ";
  line += job.failed_path();
  // The system's reason is left off when the job has none.
  if (!job.failure_reason().empty()) line += ": " + job.failure_reason();
  ErrorLine(err, line);
}

// A prefix that already ends in a segment number (SeriesOfNumberInPrefix):
// the line that refuses it, with the command that joins the series the file
// belongs to. `spelled_folder` is the folder the user put in front of
// PREFIX, which the command to suggest keeps.
std::optional<std::string> NumberInPrefix(
    FileSystem& file_system, const std::string& directory,
    const std::string& prefix, std::string_view spelled_folder,
    const std::optional<std::string>& dir_option) {
  // When no series holds PREFIX as a segment name, PREFIX is used as given.
  const std::optional<Series> holding =
      SeriesOfNumberInPrefix(file_system, directory, prefix);
  if (!holding) return std::nullopt;
  const std::string_view name_prefix = SplitPrefix(prefix).name_prefix;
  // The folder typed in front plus the folder inside PREFIX. For example, rec/2024-03-010815021
  // without --dir gives rec/ here, so the suggested command is segjoin-cli rec/2024-03-01081502 1.
  const std::string in_front =
      std::string(spelled_folder) +
      prefix.substr(0, prefix.size() - name_prefix.size());
  return "PREFIX " + prefix +
         " ends in a segment number: " + std::string(name_prefix) +
         std::string(kExtension) + " is a segment of " +
         ShellWord(holding->prefix) + "; to join that series: " +
         JoinCommand(dir_option, in_front + holding->prefix, holding->first());
}

// -o FILE must not be a segment of the series it would be written from.
std::optional<std::string> OutputIsASegment(FileSystem& file_system,
                                            const std::string& output,
                                            const SegmentPlace& place) {
  // An output without a folder is taken relative to the current folder, not to DIR.
  const PrefixParts parts = SplitPrefix(output);
  const std::string folder =
      parts.folder.empty() ? std::string(".") : std::string(parts.folder);
  const std::vector<FolderEntry> named = {{std::string(parts.name_prefix)}};
  // The output is judged by its name alone, so a segment name not yet on disk, such as p4.MP3 for
  // a series p1 to p3, is refused too.
  if (SegmentsOf(named, place.name_prefix).empty()) return std::nullopt;
  // The same name in another folder is allowed; SameDirectory decides whether two spellings are
  // one folder.
  if (!file_system.SameDirectory(folder, place.folder)) return std::nullopt;
  return "-o " + output + " is a segment of the series " +
         ShellWord(place.name_prefix) + "; choose another file";
}

// --list: the series in `directory` and the commands that join them.
int ListSeries(FileSystem& file_system, const std::string& directory,
               const std::optional<std::string>& dir_option, std::ostream& out,
               std::ostream& err) {
  const std::optional<std::vector<FolderEntry>> files =
      ListOrSay(file_system, directory, err);
  // A folder that cannot be listed gives kExitNoFolder; a listable one without series gives
  // kExitNoSegment with its own line.
  if (!files) return kExitNoFolder;
  const std::vector<Series> series = FindSeries(*files);
  if (series.empty()) {
    ErrorLine(err, "no segments in " + directory);
    return kExitNoSegment;
  }
  for (const Series& one : series) {
    // One line per series, such as "p: 1-3, 3 segments, " followed by the size, then any gaps and
    // short segments.
    std::string line =
        ShellWord(one.prefix) + ": " + FormatDecimal(one.first()) + "-" +
        FormatDecimal(one.last()) + ", " + Segments(one.members.size()) + ", " +
        DescribeSize(one.total_size());
    if (const auto gaps = one.Gaps(); !gaps.empty())
      line += "; missing " + DescribeRanges(gaps);
    if (const auto short_ones = one.ShortOnes(); !short_ones.empty())
      line += "; " + UnderMinimum() + " " + DescribeRanges(short_ones);
    out << EscapeForTerminal(line) << '\n';
  }
  // A blank line divides the summary from the commands, which follow in the same order.
  out << '\n';
  for (const Series& one : series)
    out << EscapeForTerminal(JoinCommand(dir_option, one.prefix, one.first()))
        << '\n';
  // Warnings go to standard error after everything else, so standard output holds only the table
  // and the commands.
  for (const Series& one : series) {
    if (!one.other_reading.empty())
      ErrorLine(err, "warning: the names of " + ShellWord(one.prefix) +
                         " can also be read as series " +
                         ShellWord(one.other_reading.front()) +
                         "; check the prefix before joining");
    for (const std::string& twin : one.case_twins)
      ErrorLine(err, "warning: " + twin + " differs from a segment of " +
                         ShellWord(one.prefix) +
                         " only in the case of the ending; keep one of them");
  }
  return CheckOutput(kExitCompleted, out, err, "");
}

// One line for a recording of --all that was not joined whole.
std::string RecordingLine(const RecordingReport& report,
                          const std::optional<std::string>& dir_option) {
  std::string line = ShellWord(report.prefix) + ": ";
  switch (report.end) {
    case RecordingEnd::kJoined:
    case RecordingEnd::kUpToDate:
      // An empty line tells JoinAll to print nothing for this recording.
      return "";
    case RecordingEnd::kCutShort:
      line += "joined into " + report.output_name + " up to " +
              report.stop.segment_name + ", which " +
              EndsBecause(report.stop.why);
      // When no later segments were left out, the advice is to join again later instead of a
      // command.
      if (report.left_out == 0)
        return line + "; join again once the recording has ended";
      // The --all test traces this branch: 2024-03-011200043.mp3 is missing, left_out is 1, and
      // the next segment is ...4.mp3 with next_number 4, so the command ends in "2024-03-01120004
      // 4".
      return line + "; " + Segments(report.left_out) +
             (report.left_out == 1 ? " after it was" : " after it were") +
             " left out, from " + report.next_segment + "; to join them: " +
             JoinCommand(dir_option, report.prefix, report.next_number);
    case RecordingEnd::kUnclear:
      // Case twins are named before any other reading of the names.
      if (!report.case_twins.empty())
        return line + "not joined: " + report.case_twins.front() +
               " differs from a segment only in the case of the ending; "
               "keep one of them";
      // The suggested command starts at the first number found, which is 5 in the test where
      // segments 1 to 4 are gone.
      return line + "not joined: its names can also be read as series " +
             ShellWord(report.other_reading.front()) +
             "; if the prefix is right: " +
             JoinCommand(dir_option, report.prefix, report.first_number);
    // A failed recording is explained by its merge outcome below.
    case RecordingEnd::kFailed:
      break;
  }
  switch (report.outcome) {
    case MergeOutcome::kRefused:
      return line + "not joined: " + report.refusal;
    case MergeOutcome::kReadFailed:
    case MergeOutcome::kWriteFailed:
      line += (report.outcome == MergeOutcome::kReadFailed ? "cannot read "
                                                           : "cannot write ") +
              report.failed_path;
      if (!report.failure_reason.empty()) line += ": " + report.failure_reason;
      return line;
    case MergeOutcome::kNoSegment:
      return line + "not joined: " + report.stop.segment_name + " " +
             EndsBecause(report.stop.why);
    case MergeOutcome::kCompleted:
    case MergeOutcome::kPrefixNamesChunks:
    case MergeOutcome::kStopped:
      break;
  }
  // Outcomes with no detail of their own end as a plain "not joined".
  return line + "not joined";
}

// --all: every recording in `directory` joined into a file of its own.
int JoinAll(const Request& request, FileSystem& file_system,
            const std::string& directory, std::ostream& out, std::ostream& err,
            const OutputKind& out_kind) {
  // The folder is checked before the sync mode is set or the job is made.
  if (!CheckFolder(file_system, directory, err)) return kExitNoFolder;
  file_system.SetSync(request.sync);
  StatusLines status(out, out_kind);
  AllRecordingsJob job(status, directory, file_system);
  auto report = [&](std::string_view line) {
    // An open progress line is ended first, so the error starts a line of its own.
    status.Finish();
    ErrorLine(err, line);
  };
  if (request.clean)
    job.UseCleanJoin({.keep_tags = !request.no_tags},
                     [&](const std::string& warning) { report(warning); });
  // Each recording is reported as soon as it is done, before the summary.
  job.OnRecordingDone([&](const RecordingReport& done) {
    const std::string line = RecordingLine(done, request.dir_option);
    if (!line.empty()) report(line);
  });
  // A false Run is reported with the job's listing error and counts as a folder error, as for
  // --list.
  if (!job.Run()) {
    report("cannot list " + directory + ": " + job.listing_error());
    return kExitNoFolder;
  }
  status.Finish();
  // One count per RecordingEnd, indexed by its integer value; kFailed and kUnclear are summed
  // below as "not joined".
  size_t counts[5] = {};
  for (const RecordingReport& done : job.reports())
    ++counts[static_cast<int>(done.end)];
  const size_t total = job.reports().size();
  // Having no recordings at all gives its own exit code, told apart from the failed listing above.
  if (total == 0) {
    report("no recordings in " + directory);
    return CheckOutput(kExitNoSegment, out, err, status.last_text());
  }
  report(std::to_string(total) +
         (total == 1 ? " recording: " : " recordings: ") +
         std::to_string(counts[static_cast<int>(RecordingEnd::kJoined)]) +
         " joined, " +
         std::to_string(counts[static_cast<int>(RecordingEnd::kUpToDate)]) +
         " up to date, " +
         std::to_string(counts[static_cast<int>(RecordingEnd::kCutShort)]) +
         " cut short, " +
         std::to_string(counts[static_cast<int>(RecordingEnd::kFailed)] +
                        counts[static_cast<int>(RecordingEnd::kUnclear)]) +
         " not joined");
  // AllWell decides the code. In the tests, a recording cut short or not joined ends in
  // kExitFileError.
  return CheckOutput(job.AllWell() ? kExitCompleted : kExitFileError, out, err,
                     status.last_text());
}

// One join: PREFIX from START.
int JoinOne(const Request& request, FileSystem& file_system, std::ostream& out,
            std::ostream& err, const OutputKind& out_kind) {
  // ParseArguments has already ensured there are exactly two operands.
  std::string directory = request.dir_option.value_or(".");
  std::string prefix = request.operands[0];
  const std::string& start = request.operands[1];
  std::string spelled_folder;  // the folder in front of PREFIX, as typed
  // A START without a leading number is a usage error before any file is touched.
  if (!HasLeadingNumber(start))
    return UsageError(err, "START is not a number: " + start);
  if (request.dir_option) {
    if (IsRootedPath(prefix))
      return UsageError(err, "PREFIX " + prefix +
                                 " is a full path; with --dir it must be "
                                 "relative to DIR, or leave --dir out");
  } else if (const PrefixParts parts = SplitPrefix(prefix);
             !parts.folder.empty()) {
    // The job works where the segments are, as the user's shell names them.
    spelled_folder = prefix.substr(0, prefix.size() - parts.name_prefix.size());
    // For "rec/take" without --dir, directory becomes PREFIX's folder, prefix becomes "take" and
    // spelled_folder "rec/", which later suggestions keep.
    directory = std::string(parts.folder);
    prefix = std::string(parts.name_prefix);
  }
  // The folder is checked as typed, separator included, when PREFIX carried one.
  if (!CheckFolder(file_system,
                   spelled_folder.empty() ? directory : spelled_folder, err))
    return kExitNoFolder;
  // Trailing separators are removed only after the check.
  directory = WithoutTrailingSeparators(directory);
  // A prefix ending in a segment number is caught before -o is looked at and before any file is
  // written. It exits as a usage error but prints without the --help hint.
  if (const auto number_in_prefix = NumberInPrefix(
          file_system, directory, prefix, spelled_folder, request.dir_option)) {
    ErrorLine(err, *number_in_prefix);
    return kExitUsage;
  }
  if (request.output) {
    if (const auto refusal = OutputIsASegment(file_system, *request.output,
                                              PlaceOf(directory, prefix)))
      return UsageError(err, *refusal);
  }

  // Sync is set on the file system before the job is made and run.
  file_system.SetSync(request.sync);
  StatusLines fields(out, out_kind);
  MergeJob job({prefix, start}, fields, directory, file_system);
  if (request.output) job.UseOutputPath(*request.output);
  // What the clean join drops or refuses goes to standard error, each on a
  // line of its own after any open progress line.
  auto report = [&](std::string_view line) {
    // As in JoinAll, an open progress line is ended before each warning.
    fields.Finish();
    ErrorLine(err, line);
  };
  if (request.clean)
    job.UseCleanJoin({.keep_tags = !request.no_tags},
                     [&](const std::string& warning) { report(warning); });
  const MergeOutcome outcome = job.Run();
  // Ends the progress line before any explanation below, whatever the outcome.
  fields.Finish();
  switch (outcome) {
    case MergeOutcome::kRefused:
      ErrorLine(err, job.refusal());
      break;
    case MergeOutcome::kNoSegment:
      ExplainNoSegment(err, file_system, directory, prefix, job);
      break;
    case MergeOutcome::kReadFailed:
    case MergeOutcome::kWriteFailed:
      ExplainFileFailure(err, outcome, job);
      break;
    case MergeOutcome::kCompleted:
      // Even a completed join may have stopped short of later segments or of a segment still being
      // written.
      WarnOfLaterSegments(err, prefix, job);
      break;
    // These outcomes get no extra line here.
    case MergeOutcome::kPrefixNamesChunks:
    case MergeOutcome::kStopped:
      break;
  }
  // The outcome's exit code, unless a failed standard output turns a success into
  // kExitOutputFailed.
  return CheckOutput(ExitCodeFor(outcome), out, err, fields.last_text());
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
    case MergeOutcome::kStopped:  // nothing stops the command line's job
      break;
  }
  // kStopped and any value not listed end as a file error.
  return kExitFileError;
}

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err, const OutputKind& out_kind,
                   FileSystem& file_system) {
  Request request;
  // A returned value means the command line is already done: help, version or a usage error.
  if (const std::optional<int> done = ParseArguments(args, request, out, err))
    return *done;
  const std::string directory = request.dir_option.value_or(".");
  // --list checks the folder here. --all checks it inside JoinAll, and the single join inside
  // JoinOne, where PREFIX may change the folder.
  if (request.list) {
    if (!CheckFolder(file_system, directory, err)) return kExitNoFolder;
    return ListSeries(file_system, directory, request.dir_option, out, err);
  }
  if (request.all)
    return JoinAll(request, file_system, directory, out, err, out_kind);
  return JoinOne(request, file_system, out, err, out_kind);
}

}  // namespace segjoin
