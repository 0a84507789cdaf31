"""Times segjoin-cli against cat and two anchors on segment series, or, with
--window, the window's job against segjoin-cli.

Called by scripts/bench, which installs what is missing and builds the
program. Each timed run is started with posix_spawn and reaped with wait4, so
the timed span holds the measured processes and nothing else.

The peak memory comes from one more run under /usr/bin/time. The kernel
counts the memory of the process that a child was spawned from into the
child's peak, and for a child of this interpreter that floor alone is over
10 MiB; GNU time forks from a process of about 1 MiB.
"""

import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# A staged group is cut when, before the next segment, it holds more than this.
CHUNK_THRESHOLD = 52_428_800
OUTPUT = "合成音频.mp3"
PIECE = 1 << 20
MIB = 1 << 20


def chunk_name(number):
  return f"合成音频{number}.mp3"


class Series:
  """Segments dir/p1.mp3 ... dir/pN.mp3, joined by `segjoin-cli p 1`; OTHERS
  names files beside them that are no part of the series."""

  def __init__(self, label, shape, directory, count, others=()):
    self.label = label
    self.shape = shape
    self.dir = directory
    self.segments = [os.path.join(directory, f"p{i}.mp3")
                     for i in range(1, count + 1)]
    self.others = set(others)
    # Whether each segment starts with an info frame, as lame writes it.
    self.info_frames = True


def write_segment(path, number, block, size):
  """Writes SIZE bytes that start with the segment number, so that a
  misplaced segment shows, followed by BLOCK repeated; every MiB also carries
  its own index, so that a misplaced piece of a large segment shows too."""
  with open(path, "wb") as out:
    written = 0
    while written < size:
      piece = f"{number:08d}:{written // MIB:08d}:".encode() + block
      piece = piece[:min(MIB, size - written)]
      out.write(piece)
      written += len(piece)


def make_synthetic(label, directory, sizes, shape, others=0):
  """Segments of SIZES, and OTHERS empty files of other names beside them,
  as a card holds other recordings."""
  os.makedirs(directory)
  block = random.randbytes(MIB)
  for number, size in enumerate(sizes, 1):
    write_segment(os.path.join(directory, f"p{number}.mp3"), number, block,
                  size)
  other_names = [f"other-{number}.mp3" for number in range(others)]
  for name in other_names:
    open(os.path.join(directory, name), "wb").close()
  return Series(label, shape, directory, len(sizes), other_names)


def make_mp3(directory, cache, target_bytes):
  """A series of real MP3 recordings: noise and a tone of 20 to 40 seconds
  each, encoded by lame at 320 kbit/s (the fastest way to many bytes), so
  every segment has a size of its own. Encoding takes minutes for a GiB, so
  the series is kept in CACHE and linked into DIRECTORY."""
  source = os.path.join(cache, f"mp3-{target_bytes // MIB}MiB")
  if not os.path.isdir(source):
    print(f"encoding about {target_bytes // MIB} MiB of MP3 segments into "
          f"{source} (once)", file=sys.stderr, flush=True)
    partial = source + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    total = 0
    number = 0
    while total < target_bytes:
      number += 1
      seconds = 20 + (number * 7919) % 2000 / 100
      path = os.path.join(partial, f"p{number}.mp3")
      sox = subprocess.Popen(
          ["sox", "-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", "-t",
           "wav", "-", "synth", f"{seconds}", "pinknoise", "sine",
           f"{200 + number % 600}", "vol", "0.5"], stdout=subprocess.PIPE)
      subprocess.run(["lame", "--silent", "-q", "9", "-b", "320", "-", path],
                     stdin=sox.stdout, check=True)
      sox.stdout.close()
      if sox.wait() != 0:
        sys.exit("sox failed")
      total += os.path.getsize(path)
    os.rename(partial, source)
  os.makedirs(directory)
  count = 0
  while os.path.exists(os.path.join(source, f"p{count + 1}.mp3")):
    count += 1
    name = f"p{count}.mp3"
    try:
      os.link(os.path.join(source, name), os.path.join(directory, name))
    except OSError:
      shutil.copyfile(os.path.join(source, name),
                      os.path.join(directory, name))
  sizes = [os.path.getsize(os.path.join(directory, f"p{i}.mp3"))
           for i in range(1, count + 1)]
  shape = f"{count:,} × {min(sizes):,}–{max(sizes):,} B"
  return Series("MP3", shape, directory, count)


def make_small_mp3(directory, cache, mp3_mib, count, frames):
  """COUNT small MP3 segments of FRAMES frames each, cut at frame bounds from
  the audio of the cached MP3 series (each recording's first frame, lame's
  info frame, left out), so that --clean joins them as one stream."""
  make_mp3(directory + ".source", cache, mp3_mib * MIB)
  source = directory + ".source"
  os.makedirs(directory)
  recordings = sorted((name for name in os.listdir(source)),
                      key=lambda name: int(name[1:-4]))
  sizes = []
  pending = []
  for name in recordings:
    with open(os.path.join(source, name), "rb") as f:
      data = f.read()
    at = frame_length(data[:4])
    while at < len(data) and len(sizes) < count:
      length = frame_length(data[at:at + 4])
      if length == 0:
        break
      pending.append(data[at:at + length])
      at += length
      if len(pending) == frames:
        sizes.append(sum(map(len, pending)))
        with open(os.path.join(directory, f"p{len(sizes)}.mp3"), "wb") as out:
          out.write(b"".join(pending))
        pending = []
    if len(sizes) == count:
      break
  shutil.rmtree(source)
  if len(sizes) < count:
    sys.exit(f"the MP3 series holds frames for {len(sizes)} small segments "
             f"only, not {count}")
  shape = f"{count:,} × {min(sizes):,}–{max(sizes):,} B"
  series = Series("S", shape, directory, count)
  series.info_frames = False
  return series


def same_as_concatenation(path, parts):
  """True when PATH holds exactly the bytes of PARTS one after another, as
  `cat PARTS` would give."""
  with open(path, "rb") as whole:
    for part in parts:
      with open(part, "rb") as f:
        while piece := f.read(PIECE):
          if whole.read(len(piece)) != piece:
            return False
    return whole.read(1) == b""


def check_output(series):
  """The output is the whole series, and chunk k holds exactly the segments
  that the threshold rule puts into it; nothing else is left behind."""
  groups, group, held = [], [], 0
  for segment in series.segments:
    if held > CHUNK_THRESHOLD:
      groups.append(group)
      group, held = [], 0
    group.append(segment)
    held += os.path.getsize(segment)
  if groups:  # The last group is a chunk only when the series was staged.
    groups.append(group)
  problems = []
  if not same_as_concatenation(os.path.join(series.dir, OUTPUT),
                               series.segments):
    problems.append(f"{OUTPUT} differs from cat")
  for number, parts in enumerate(groups, 1):
    if not same_as_concatenation(
        os.path.join(series.dir, chunk_name(number)), parts):
      problems.append(f"{chunk_name(number)} differs from cat of its segments")
  expected = {os.path.basename(p) for p in series.segments} | series.others
  expected |= {OUTPUT} | {chunk_name(n) for n in range(1, len(groups) + 1)}
  for extra in sorted(set(os.listdir(series.dir)) - expected):
    problems.append(f"unexpected file {extra}")
  if problems:
    sys.exit(f"{series.label}: " + "; ".join(problems))
  return len(groups)


def frame_length(header):
  """The length of the MPEG Layer III frame whose 4-byte header is HEADER,
  or 0 when it is none."""
  if len(header) < 4 or header[0] != 0xFF or header[1] & 0xE0 != 0xE0:
    return 0
  version = (header[1] >> 3) & 3  # 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  bitrate = (header[2] >> 4) & 15
  rate = (header[2] >> 2) & 3
  if version == 1 or (header[1] >> 1) & 3 != 1 or bitrate in (0, 15) or rate == 3:
    return 0
  kbps = ((0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320)
          if version == 3 else
          (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160))
  rates = {3: (44100, 48000, 32000), 2: (22050, 24000, 16000),
           0: (11025, 12000, 8000)}[version]
  factor = 144 if version == 3 else 72
  return factor * kbps[bitrate] * 1000 // rates[rate] + ((header[2] >> 1) & 1)


def audio_of(path, info_frame=True):
  """The bytes of PATH after its first frame, which lame makes its info
  frame, or all of them for a segment without one; the bench's segments
  carry no tags."""
  with open(path, "rb") as f:
    f.seek(frame_length(f.read(4)) if info_frame else 0)
    while piece := f.read(PIECE):
      yield piece


def check_clean_output(series):
  """A clean join's output is one info frame and then every segment's audio
  frames, byte for byte; nothing else is left behind."""
  problems = []
  with open(os.path.join(series.dir, OUTPUT), "rb") as whole:
    whole.seek(frame_length(whole.read(4)))
    for segment in series.segments:
      if any(whole.read(len(piece)) != piece
             for piece in audio_of(segment, series.info_frames)):
        problems.append(f"{OUTPUT} differs from the frames of {segment}")
        break
    if whole.read(1) != b"":
      problems.append(f"{OUTPUT} holds more than the segments' frames")
  expected = ({os.path.basename(p) for p in series.segments} | {OUTPUT}
              | series.others)
  for extra in sorted(set(os.listdir(series.dir)) - expected):
    problems.append(f"unexpected file {extra}")
  if problems:
    sys.exit(f"{series.label} --clean: " + "; ".join(problems))
  return 0


def wait(pid):
  """Reaps PID. A failed run ends the bench: its figures would mean
  nothing."""
  _, status = os.waitpid(pid, 0)
  if os.waitstatus_to_exitcode(status) != 0:
    sys.exit(f"pid {pid} failed with status {status}")


def write_to(path, fd=1):
  return (os.POSIX_SPAWN_OPEN, fd, path,
          os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)


class Runner:
  """Starts each contender on an idle disk, after dropping the page cache
  when cold, and times it from spawn to the exit of its last process."""

  def __init__(self, cli, work, cold, clean=False):
    self.cli = cli
    self.work = work
    self.cold = cold
    self.clean = clean  # segjoin-cli --clean
    self.cat = shutil.which("cat")
    self.cp = shutil.which("cp")
    self.tee = shutil.which("tee")
    self.sync = shutil.which("sync")

  def prepare(self, series):
    """No run may profit from what an earlier one left: every output goes
    before each run, and its write-back is done before the clock starts."""
    for name in os.listdir(series.dir):
      if name.startswith("合成音频"):
        os.unlink(os.path.join(series.dir, name))
    for name in ("cat.out", "cp.out", "tee1.out", "tee2.out", "catcp1.out",
                 "catcp2.out", "catsync.out", "catcpsync1.out",
                 "catcpsync2.out"):
      try:
        os.unlink(os.path.join(self.work, name))
      except FileNotFoundError:
        pass
    os.sync()
    if self.cold:
      with open("/proc/sys/vm/drop_caches", "w") as drop:
        drop.write("3")

  def spawn(self, argv, actions):
    return os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)

  def run_cat(self, series):
    start = time.perf_counter()
    pid = self.spawn([self.cat, *series.segments],
                     [write_to(os.path.join(self.work, "cat.out"))])
    wait(pid)
    return time.perf_counter() - start

  def segjoin_command(self, series, *options):
    clean = ["--clean"] if self.clean else []
    return [self.cli, *clean, *options, "--dir", series.dir, "p", "1"]

  def check(self, series):
    return (check_clean_output if self.clean else check_output)(series)

  def run_segjoin(self, series):
    start = time.perf_counter()
    pid = self.spawn(self.segjoin_command(series), [write_to(os.devnull)])
    wait(pid)
    return time.perf_counter() - start

  def run_nosync(self, series):
    """segjoin-cli --no-sync: the files left for the system to write out."""
    start = time.perf_counter()
    pid = self.spawn(self.segjoin_command(series, "--no-sync"),
                     [write_to(os.devnull)])
    wait(pid)
    return time.perf_counter() - start

  def run_catsync(self, series):
    """The floor of a job that is done once its output is on the device:
    cat of the segments into a file, then sync -d of that file."""
    out = os.path.join(self.work, "catsync.out")
    start = time.perf_counter()
    wait(self.spawn([self.cat, *series.segments], [write_to(out)]))
    wait(self.spawn([self.sync, "-d", out], []))
    return time.perf_counter() - start

  def run_catcpsync(self, series):
    """The same floor with the extra copy a staged job makes: cat into a
    file, cp of it, then sync -d of the copy."""
    first = os.path.join(self.work, "catcpsync1.out")
    second = os.path.join(self.work, "catcpsync2.out")
    start = time.perf_counter()
    wait(self.spawn([self.cat, *series.segments], [write_to(first)]))
    wait(self.spawn([self.cp, first, second], []))
    wait(self.spawn([self.sync, "-d", second], []))
    return time.perf_counter() - start

  def run_pipe(self, series):
    """segjoin-cli with its progress lines into a pipe, read by cat, as a
    program that follows the job reads them."""
    read_end, write_end = os.pipe()
    start = time.perf_counter()
    segjoin = self.spawn(self.segjoin_command(series),
                         [(os.POSIX_SPAWN_DUP2, write_end, 1)])
    reader = self.spawn([self.cat], [(os.POSIX_SPAWN_DUP2, read_end, 0),
                                     write_to(os.devnull)])
    os.close(read_end)
    os.close(write_end)
    wait(segjoin)
    wait(reader)
    return time.perf_counter() - start

  def peak_kib(self, series):
    """segjoin-cli's maximum resident set size, from an untimed run."""
    report = os.path.join(self.work, "time.out")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report,
                    *self.segjoin_command(series)],
                   stdout=subprocess.DEVNULL, check=True)
    with open(report) as f:
      return int(f.read().split()[-1])

  def run_cp(self, series):
    """One copy: the pre-joined file copied by cp."""
    start = time.perf_counter()
    pid = self.spawn([self.cp, os.path.join(self.work, "joined.ref"),
                      os.path.join(self.work, "cp.out")], [])
    wait(pid)
    return time.perf_counter() - start

  def run_catcp(self, series):
    """Two copies of the series, each in large reads: cat of the segments
    into a file, then cp of that file."""
    first = os.path.join(self.work, "catcp1.out")
    start = time.perf_counter()
    wait(self.spawn([self.cat, *series.segments], [write_to(first)]))
    wait(self.spawn([self.cp, first, os.path.join(self.work, "catcp2.out")],
                    []))
    return time.perf_counter() - start

  def run_tee(self, series):
    """Two copies of the series through a pipe: cat into tee. tee reads
    8 KiB at a time, so this is no floor for two copies; cat + cp is."""
    read_end, write_end = os.pipe()
    start = time.perf_counter()
    cat = self.spawn([self.cat, *series.segments],
                     [(os.POSIX_SPAWN_DUP2, write_end, 1)])
    tee = self.spawn([self.tee, os.path.join(self.work, "tee1.out")],
                     [(os.POSIX_SPAWN_DUP2, read_end, 0),
                      write_to(os.path.join(self.work, "tee2.out"))])
    os.close(read_end)
    os.close(write_end)
    wait(cat)
    wait(tee)
    return time.perf_counter() - start


CONTENDERS = ("cat", "segjoin", "pipe", "cp", "catcp", "tee", "nosync",
              "catsync", "catcpsync")


def warm_up(paths):
  for path in paths:
    with open(path, "rb") as f:
      while f.read(PIECE):
        pass


def bench(series, runner, rounds):
  """Runs every contender ROUNDS times, rotating their order from round to
  round so that none always follows the same one. Each segjoin run is
  checked, and so is the run that measures the peak memory."""
  times = {name: [] for name in CONTENDERS}
  if not runner.cold:
    warm_up(series.segments + [os.path.join(runner.work, "joined.ref")])
  for round_number in range(rounds):
    shift = round_number % len(CONTENDERS)
    for name in CONTENDERS[shift:] + CONTENDERS[:shift]:
      runner.prepare(series)
      times[name].append(getattr(runner, f"run_{name}")(series))
      if name in ("segjoin", "pipe", "nosync"):
        runner.check(series)
  runner.prepare(series)
  peak_kib = runner.peak_kib(series)
  chunks = runner.check(series)
  runner.prepare(series)
  return times, peak_kib, chunks


# segjoin-cli --no-sync's ratio to cat, by series and cache: what joining
# costs beyond reading and writing once.
RATIO_GOALS = {("A′", "warm"): 1.1, ("A′", "cold"): 1.1,
               ("B′", "warm"): 1.2, ("B′", "cold"): 1.2,
               ("C′", "warm"): 1.6, ("C′", "cold"): 1.2,
               ("MP3 --clean", "warm"): 1.3, ("MP3 --clean", "cold"): 1.3,
               ("S --clean", "cold"): 1.4}
# segjoin-cli's output into a pipe against the same job into /dev/null.
PIPE_GOALS = {"T": 1.15}
PEAK_GOALS_MIB = {"M": 32, "H": 32, "F": 5}
# segjoin-cli, which writes its files through to the device, against cat and
# sync -d of the output, with cp's extra copy for a staged series.
FLOOR_GOAL = 1.15

COLUMNS = [("series", 11), ("segments", 37), ("chunks", 6), ("cache", 5),
           ("runs", 4), ("cat", 8), ("segjoin", 8), ("ratio", 5),
           ("spread", 11), ("floor", 5), ("no-sync", 7), ("pipe", 5),
           ("cp", 5), ("cat+cp", 6), ("cat|tee", 7), ("peak", 9),
           ("goal", 0)]


def print_row(cells):
  line = "  ".join(
      cell.ljust(width) if index < 2 or index == len(cells) - 1 else
      cell.rjust(width)
      for index, (cell, (_, width)) in enumerate(zip(cells, COLUMNS)))
  print(line.rstrip(), flush=True)


def print_header(rounds):
  medians = f"median of {rounds} rounds" if rounds > 1 else "1 round"
  print(f"""\
segjoin-cli against cat: {medians}, contenders in rotating order
  cat, segjoin   wall time in seconds from spawn to exit
  ratio, spread  segjoin / cat in the same round: median, min–max
  floor          segjoin against what it does at least, in the same round:
                 cat into a file and sync -d of it, with cp of that file
                 between them when the series is staged (chunks > 0)
  no-sync        segjoin --no-sync / cat in the same round
  pipe           segjoin with its output into a pipe that cat reads, against
                 segjoin into /dev/null: median ratio in the same round
  cp, cat+cp     one copy (cp of the joined file) and two copies (cat into a
                 file, then cp of it): median ratio to cat in the same round
  cat|tee        two copies through a pipe, which tee reads 8 KiB at a time:
                 median ratio to cat in the same round
  peak           segjoin's maximum resident set size, from one more run
Every segjoin output and chunk is checked byte for byte against cat. The MP3
series is also joined by segjoin-cli --clean, and the small recordings (S)
only so: the output is checked to hold every segment's audio frames byte for
byte after one info frame.
""", flush=True)
  print_row([name for name, _ in COLUMNS])


def report(label, series, cache, times, peak_kib, chunks):
  def ratios(name, to="cat"):
    return [t / c for t, c in zip(times[name], times[to])]

  ratio = statistics.median(ratios("segjoin"))
  nosync = statistics.median(ratios("nosync"))
  floor = statistics.median(
      ratios("segjoin", "catcpsync" if chunks > 0 else "catsync"))
  pipe = statistics.median(ratios("pipe", "segjoin"))
  peak_mib = peak_kib / 1024
  goals = []
  goals.append(f"floor ≤ {FLOOR_GOAL} "
               f"{'met' if floor <= FLOOR_GOAL else 'MISSED'}")
  if (label, cache) in RATIO_GOALS:
    limit = RATIO_GOALS[(label, cache)]
    goals.append(f"no-sync ≤ {limit} {'met' if nosync <= limit else 'MISSED'}")
  if label in PIPE_GOALS:
    limit = PIPE_GOALS[label]
    goals.append(f"pipe ≤ {limit} {'met' if pipe <= limit else 'MISSED'}")
  if label in PEAK_GOALS_MIB:
    limit = PEAK_GOALS_MIB[label]
    goals.append(f"peak ≤ {limit} MiB "
                 f"{'met' if peak_mib <= limit else 'MISSED'}")
  print_row([
      label, series.shape, str(chunks), cache, str(len(times["cat"])),
      f"{statistics.median(times['cat']):.3f}",
      f"{statistics.median(times['segjoin']):.3f}", f"{ratio:.2f}",
      f"{min(ratios('segjoin')):.2f}–{max(ratios('segjoin')):.2f}",
      f"{floor:.2f}", f"{nosync:.2f}", f"{pipe:.2f}", f"{statistics.median(ratios('cp')):.2f}",
      f"{statistics.median(ratios('catcp')):.2f}",
      f"{statistics.median(ratios('tee')):.2f}", f"{peak_mib:.1f} MiB",
      "; ".join(goals)
  ])


def ensure_space(work, needed):
  free = shutil.disk_usage(work).free
  if free < needed:
    sys.exit(f"{work}: {free / 2**30:.1f} GiB free, the next series needs "
             f"{needed / 2**30:.1f} GiB")


# The window's series: many small segments, so that the job's field requests
# (three per segment) rather than its file work set the pace.
WINDOW_SERIES = (5000, 2000)


class VirtualDisplay:
  """An Xvfb display for the windows, as DISPLAY in the returned environment;
  the server picks a free display number and tells it back."""

  def __enter__(self):
    self.runtime = tempfile.mkdtemp(prefix="segjoin-bench-runtime.")
    read_end, write_end = os.pipe()
    self.server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
         "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as told:
      number = told.readline().strip()
    if not number:
      sys.exit("Xvfb did not start")
    env = dict(os.environ, DISPLAY=f":{number}", XDG_RUNTIME_DIR=self.runtime)
    env.pop("WAYLAND_DISPLAY", None)
    return env

  def __exit__(self, *exc):
    self.server.terminate()
    self.server.wait()
    shutil.rmtree(self.runtime, ignore_errors=True)


def time_qt_window(driver, series, env):
  """One job of the Qt window, shown on the virtual display: the driver
  builds the real window, clicks Start and reports the seconds from the
  click to the completed text in the status field."""
  done = subprocess.run([driver, series.dir, "p", "1"], env=env,
                        stdout=subprocess.PIPE, text=True)
  if done.returncode != 0:
    sys.exit(f"the Qt window's job failed (exit code {done.returncode})")
  return float(done.stdout)


def window_contenders(args):
  """Each window measured: its name and how to time one job."""
  return [("Qt window",
           lambda series, env: time_qt_window(args.qt_window, series, env))]


def bench_windows(args):
  """Times segjoin-cli and each window's job on the same series, in rounds
  whose order rotates; every output is checked against cat."""
  count, size = WINDOW_SERIES
  shape = f"{count:,} × {size:,} B"
  series = make_synthetic("W", os.path.join(args.work, "series"),
                          [size] * count, shape)
  runner = Runner(args.cli, args.work, cold=False)
  contenders = [("segjoin-cli", lambda series, env: runner.run_segjoin(series))]
  contenders += window_contenders(args)
  times = {name: [] for name, _ in contenders}
  medians = (f"median of {args.rounds} rounds" if args.rounds > 1 else
             "1 round")
  print(f"""\
The windows' jobs against segjoin-cli on {shape}: {medians}, warm page cache
  segjoin-cli  wall time in seconds from spawn to exit
  window       seconds from the click on Start to the completed text in the
               status field, the window shown on a virtual X display
  spread       the window's lowest and highest time
  ratio        the window's time over segjoin-cli's (medians)
  goal         the window's time at most 4 × segjoin-cli's + 0.5 s
Every output is checked byte for byte against cat.
""", flush=True)
  warm_up(series.segments)
  with VirtualDisplay() as env:
    for round_number in range(args.rounds):
      shift = round_number % len(contenders)
      for name, run in contenders[shift:] + contenders[:shift]:
        runner.prepare(series)
        times[name].append(run(series, env))
        check_output(series)
  cli = statistics.median(times["segjoin-cli"])
  print(f"{'window':<12} {'runs':>4} {'segjoin-cli':>11} {'window':>8} "
        f"{'spread':>13} {'ratio':>6}  goal")
  for name, _ in contenders[1:]:
    window = statistics.median(times[name])
    spread = f"{min(times[name]):.3f}–{max(times[name]):.3f}"
    limit = 4 * cli + 0.5
    print(f"{name:<12} {len(times[name]):>4} {cli:>11.3f} {window:>8.3f} "
          f"{spread:>13} {window / cli:>6.1f}  ≤ {limit:.3f} s "
          f"{'met' if window <= limit else 'MISSED'}", flush=True)
  runner.prepare(series)
  shutil.rmtree(series.dir)


def bench_list(args):
  """Times segjoin-cli --list on a folder of 100,000 files: three
  recordings of 33,000 segments, one of them with gaps and short segments,
  and 1,000 other files. `ls -f` (names alone) and `ls -l` (names and
  sizes) are the anchors. Checks that --list finds the three series and
  writes nothing."""
  directory = os.path.join(args.work, "list")
  os.makedirs(directory)
  prefixes = ["2023-05-20184601", "2023-05-20190233", "take"]
  for index, prefix in enumerate(prefixes):
    for number in range(1, 33_001):
      if index == 2 and number % 1000 == 0:
        continue  # a gap
      size = 100 if index == 2 and number % 1000 == 500 else 300
      with open(os.path.join(directory, f"{prefix}{number}.mp3"), "wb") as f:
        f.write(b"\xff" * size)
  for number in range(1, 1001):
    with open(os.path.join(directory, f"note {number:04}.txt"), "wb") as f:
      f.write(b"x")
  files = len(os.listdir(directory))
  before = sorted(os.listdir(directory))
  commands = {
      "ls -f": ["ls", "-f", directory],
      "ls -l": ["ls", "-l", directory],
      "--list": [args.cli, "--list", "--dir", directory],
  }
  times = {name: [] for name in commands}
  for round_number in range(args.rounds):
    names = list(commands)
    shift = round_number % len(names)
    for name in names[shift:] + names[:shift]:
      argv = commands[name]
      start = time.perf_counter()
      wait(os.posix_spawn(argv[0] if os.path.isabs(argv[0])
                          else shutil.which(argv[0]), argv, os.environ,
                          file_actions=[write_to(os.devnull)]))
      times[name].append(time.perf_counter() - start)
  listed = subprocess.run(commands["--list"], capture_output=True, text=True,
                          check=True).stdout
  series_lines = [line for line in listed.split("\n")
                  if ": " in line and "segments" in line]
  if len(series_lines) != 3 or sorted(os.listdir(directory)) != before:
    sys.exit(f"--list found or changed the wrong things:\n{listed}")
  peak = subprocess.run(["/usr/bin/time", "-f", "%M", *commands["--list"]],
                        capture_output=True, text=True, check=True)
  print(f"# segjoin-cli --list on {files:,} files, median of {args.rounds} "
        "warm runs")
  for name, spans in times.items():
    print(f"{name:8} {statistics.median(spans) * 1000:8.1f} ms"
          f"  (min {min(spans) * 1000:.1f}, max {max(spans) * 1000:.1f})")
  print(f"--list peak memory: {int(peak.stderr.split()[-1]) / 1024:.1f} MiB")
  for line in series_lines:
    print(f"  {line}")
  shutil.rmtree(directory)


def bench_all(args):
  """Times segjoin-cli --all on a card of 20 recordings of 50 segments of
  about 1 MB against cat writing the same files, one cat a recording, in
  alternating pairs from a folder without outputs. Neither writes through to
  the device: on a fixed disk segjoin does not by default. Checks each
  output byte for byte against its recording."""
  directory = os.path.join(args.work, "card")
  os.makedirs(directory)
  block = random.randbytes(MIB)
  recordings = {}
  for index in range(20):
    # Same-day timestamps, as a recorder names them.
    prefix = f"2024-03-01{8 + index // 2:02}{(index * 17) % 60:02}" \
             f"{(index * 29) % 60:02}"
    segments = []
    for number in range(1, 51):
      path = os.path.join(directory, f"{prefix}{number}.mp3")
      write_segment(path, index * 100 + number, block, 1_000_000 + number)
      segments.append(path)
    recordings[prefix] = segments
  cat_dir = os.path.join(args.work, "cat")
  os.makedirs(cat_dir)
  cat = shutil.which("cat")

  def clear():
    for name in os.listdir(directory):
      if "合成音频" in name:
        os.unlink(os.path.join(directory, name))
    for name in os.listdir(cat_dir):
      os.unlink(os.path.join(cat_dir, name))
    os.sync()

  def run_segjoin():
    start = time.perf_counter()
    wait(os.posix_spawn(args.cli, [args.cli, "--all", "--dir", directory],
                        os.environ, file_actions=[write_to(os.devnull),
                                                  write_to(os.devnull, 2)]))
    return time.perf_counter() - start

  def run_cat():
    start = time.perf_counter()
    for prefix, segments in recordings.items():
      wait(os.posix_spawn(cat, [cat, *segments], os.environ, file_actions=[
          write_to(os.path.join(cat_dir, f"{prefix}.mp3"))]))
    return time.perf_counter() - start

  warm_up([path for segments in recordings.values() for path in segments])
  times = {"segjoin": [], "cat": []}
  ratios = []
  for round_number in range(args.rounds):
    order = ["segjoin", "cat"] if round_number % 2 == 0 else ["cat", "segjoin"]
    pair = {}
    for name in order:
      clear()
      pair[name] = run_segjoin() if name == "segjoin" else run_cat()
      times[name].append(pair[name])
      if name == "segjoin":
        for prefix, segments in recordings.items():
          joined = os.path.join(directory, f"{prefix}_{OUTPUT}")
          if not same_as_concatenation(joined, segments):
            sys.exit(f"{joined} is not its recording joined")
    ratios.append(pair["segjoin"] / pair["cat"])
  clear()
  print(f"# segjoin-cli --all on 20 recordings × 50 segments of about 1 MB "
        f"(1.0 GB), against one cat a recording; median of {args.rounds} "
        "alternating warm pairs")
  for name, spans in times.items():
    print(f"{name:8} {statistics.median(spans):8.3f} s"
          f"  (min {min(spans):.3f}, max {max(spans):.3f})")
  ratio = statistics.median(ratios)
  print(f"ratio    {ratio:8.3f}  (min {min(ratios):.3f}, max "
        f"{max(ratios):.3f}); goal ≤ 1.15: {'met' if ratio <= 1.15 else 'MISSED'}")
  shutil.rmtree(directory)
  shutil.rmtree(cat_dir)


def main():
  parser = argparse.ArgumentParser()
  parser.add_argument("--cli", required=True)
  parser.add_argument("--work", required=True)
  parser.add_argument("--cache-dir", required=True)
  parser.add_argument("--rounds", type=int, default=5)
  parser.add_argument("--caches", default="warm")  # warm, cold or both
  parser.add_argument("--mp3-mib", type=int, default=100)
  parser.add_argument("--memory", action="store_true")
  parser.add_argument("--huge", action="store_true")
  # Only the series of these labels, e.g. "T,S,F".
  parser.add_argument("--only")
  # The window bench instead of the series, with the Qt window's driver.
  parser.add_argument("--window", action="store_true")
  parser.add_argument("--qt-window")
  # segjoin-cli --list on a folder of 100,000 files instead.
  parser.add_argument("--list", action="store_true")
  # segjoin-cli --all on a card of 20 recordings instead.
  parser.add_argument("--all", action="store_true")
  args = parser.parse_args()
  if args.window:
    bench_windows(args)
    return
  if args.list:
    bench_list(args)
    return
  if args.all:
    bench_all(args)
    return

  caches = ["warm", "cold"] if args.caches == "both" else [args.caches]

  def synthetic(label, sizes, shape):
    return lambda directory: make_synthetic(label, directory, sizes, shape)

  def small_mp3(directory):
    return make_small_mp3(directory, args.cache_dir, args.mp3_mib, 2000, 16)

  makers = [
      ("A′", 300 * 100_003, synthetic("A′", [100_003] * 300, "300 × 100,003 B")),
      ("B′", 5000 * 20_011,
       synthetic("B′", [20_011] * 5000, "5,000 × 20,011 B")),
      ("C′", 1000 * 1_000_003,
       synthetic("C′", [1_000_003] * 1000, "1,000 × 1,000,003 B")),
      ("MP3", args.mp3_mib * MIB,
       lambda directory: make_mp3(directory, args.cache_dir,
                                  args.mp3_mib * MIB)),
      # Many tiny segments: the job's cost per segment, its progress report
      # among it, rather than its copying sets the pace.
      ("T", 100_000 * 2_001,
       synthetic("T", [2_001] * 100_000, "100,000 × 2,001 B")),
      # Small recordings that --clean joins; their first and last bytes are
      # what it reads most.
      ("S", 2000 * 17 * 1024, small_mp3),
      # A short series on a card that holds much else: memory must not
      # follow the folder.
      ("F", 10 * 100_003,
       lambda directory: make_synthetic(
           "F", directory, [100_003] * 10,
           "10 × 100,003 B beside 100,000 files", others=100_000)),
  ]
  if args.memory:
    # One segment of 700 MiB between small ones: memory must not follow it.
    big = 700 * MIB + 3
    makers.append(("M", big + 2_000_006,
                   synthetic("M", [1_000_003, big, 1_000_003],
                             "1,000,003 + 734,003,203 + 1,000,003 B")))
  if args.huge:
    makers.append(("H", 60 * 90 * MIB, synthetic("H", [90 * MIB] * 60,
                                                 "60 × 90 MiB (5.3 GiB)")))

  # cat takes every segment on its command line: 100,000 of them pass the
  # usual limit of 2 MiB, which is a quarter of the stack's.
  _, hard = resource.getrlimit(resource.RLIMIT_STACK)
  wanted = 256 * MIB
  if hard != resource.RLIM_INFINITY:
    wanted = min(wanted, hard)
  resource.setrlimit(resource.RLIMIT_STACK, (wanted, hard))

  print_header(args.rounds)
  only = set(args.only.split(",")) if args.only else None
  for label, size, make in makers:
    if only is not None and label not in only:
      continue
    # Segments, the pre-joined copy for cp, and chunks plus output.
    ensure_space(args.work, 4 * size + MIB * 64)
    directory = os.path.join(args.work, "series")
    reference = os.path.join(args.work, "joined.ref")
    series = make(directory)
    cat = shutil.which("cat")
    wait(os.posix_spawn(cat, [cat, *series.segments], os.environ,
                        file_actions=[write_to(reference)]))
    # As before, the huge series runs 3 rounds at most: each round writes
    # some 30 GiB.
    rounds = min(args.rounds, 3) if series.label == "H" else args.rounds
    # The real MP3 series is also joined frame by frame; the small
    # recordings only so.
    ways = {"MP3": [False, True], "S": [True]}.get(series.label, [False])
    for clean in ways:
      label = series.label + (" --clean" if clean else "")
      for cache in caches:
        runner = Runner(args.cli, args.work, cache == "cold", clean)
        times, peak_kib, chunks = bench(series, runner, rounds)
        report(label, series, cache, times, peak_kib, chunks)
    shutil.rmtree(directory)
    os.unlink(reference)


if __name__ == "__main__":
  main()
