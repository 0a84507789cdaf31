"""What a screen reader learns of the window through AT-SPI.

Run by screen_reader_test.sh inside a D-Bus session on an X display:
    screen_reader_test.py PATH/TO/segjoin FOLDER
FOLDER holds segments 1 to 3 of the default prefix and a long series of
tiny segments of the prefix "long". Checks that the window is a frame named
segjoin, though untitled, and that a job's texts reach the reader paced for
a listener, as the status field's new description, while the focus stays on
Start: the first text and the last always, in between at most one every
2 seconds, each event with its own text. Qt 6.4 gives AT-SPI no object
attributes, so the field cannot carry a "live" one; the description events
are what readers get, and they carry the field, not the text: a reader
fetches the description as the event arrives, as this listener does. Prints
one line per check; exits 1 on a failure.
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

COMPLETED = "处理完成"
PROGRESS = "已经处理到："
INTERVAL = 2.0

failures = 0


def check(passed, what, detail=""):
    global failures
    print(("ok   " if passed else "FAIL ") + what +
          ("" if passed else ": " + detail))
    if not passed:
        failures += 1


def find(accessible, wanted):
    if wanted(accessible):
        return accessible
    for child in accessible:
        found = find(child, wanted) if child is not None else None
        if found is not None:
            return found
    return None


def application_of(pid, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for application in pyatspi.Registry.getDesktop(0):
            if application is not None and application.get_process_id() == pid:
                if application.childCount > 0:
                    return application
        time.sleep(0.1)
    return None


def listen_to_a_job(status, start, timeout):
    """Clicks Start and gathers what the status field's description events
    carry, with their times, until the job's end has been told and 2.5 s
    have passed without another."""
    told = []

    def on_description(event):
        if event.source != status:
            return
        # The text the event carries, or else the one the field describes
        # itself with as the event arrives.
        text = event.any_data if isinstance(event.any_data, str) else \
            event.source.description
        told.append((time.monotonic(), text))
        if text == COMPLETED:
            GLib.timeout_add(2500, pyatspi.Registry.stop)
    pyatspi.Registry.registerEventListener(
        on_description, "object:property-change:accessible-description")
    GLib.timeout_add(200, lambda: start.queryAction().doAction(0) and False)
    GLib.timeout_add(int(timeout * 1000), pyatspi.Registry.stop)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(
        on_description, "object:property-change:accessible-description")
    return told


def main():
    binary, folder = sys.argv[1], sys.argv[2]
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher",
                            "--launch-immediately"])
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       QT_QPA_PLATFORM="xcb")
    program = subprocess.Popen([binary, folder], env=environment)
    try:
        application = application_of(program.pid)
        if application is None:
            check(False, "the program shows up on the accessibility bus")
            return
        window = application[0]
        check(window.name == "segjoin" and
              window.getRole() == pyatspi.ROLE_FRAME,
              "the window is a frame named segjoin",
              "%s %r" % (window.getRoleName(), window.name))

        def field(name):
            return find(window, lambda accessible:
                        accessible.getRole() == pyatspi.ROLE_TEXT and
                        accessible.name == name)
        status = field("处理结果")
        prefix = field("固定前缀")
        start_number = field("序号起始")
        start = find(window, lambda accessible:
                     accessible.getRole() == pyatspi.ROLE_PUSH_BUTTON)
        if None in (status, prefix, start_number, start):
            check(False, "the fields and Start are found")
            return
        start_number.queryEditableText().insertText(0, "1", 1)
        check(start_number.queryText().getText(0, -1) == "1",
              "the start number typed in")

        # Three segments and the end within a moment: the first text and
        # the last are told, each event with its own text.
        told = listen_to_a_job(status, start, 20)
        carried = [text for _, text in told]
        first = PROGRESS + "2023-05-201846011.mp3"
        check(carried == [first, COMPLETED],
              "a short job tells its first text and its last, once each",
              " | ".join(map(str, carried)))
        check(start.getState().contains(pyatspi.STATE_FOCUSED),
              "while the focus stays on Start")

        # A job of some seconds: one text every 2 seconds at most between
        # the first and the last, and never a queue of old ones. A slow
        # build (the sanitizers') is watched for a minute, not to its end.
        prefix.queryEditableText().setTextContents("long")
        told = listen_to_a_job(status, start, 60)
        carried = [text for _, text in told]
        times = [moment for moment, _ in told]
        ended = bool(carried) and carried[-1] == COMPLETED
        if not ended:
            told.append((time.monotonic(), None))  # the watch's end
            times.append(told[-1][0])
        if len(told) < 2:
            check(False, "a long job is told", " | ".join(map(str, carried)))
            return
        lasted = times[-1] - times[0]
        check(lasted >= 2 * INTERVAL,
              "the long job lasts long enough to show the pace",
              "%.1f s" % lasted)
        check(carried[0] == PROGRESS + "long1.mp3",
              "its first text is told at once", str(carried[0]))
        gaps = [later - earlier for earlier, later in zip(times, times[1:-1])]
        # A little less than 2 s between two events: the bus may deliver
        # one late and the next on time.
        check(all(gap >= INTERVAL - 0.3 for gap in gaps),
              "progress is told at most once every 2 s",
              ", ".join("%.2f" % gap for gap in gaps))
        check(len(told) <= 2 + int(lasted / INTERVAL) + 1,
              "%d texts told over %.1f s" % (len(told), lasted),
              " | ".join(map(str, carried)))
        progress = carried[:-1] if ended else carried
        numbers = [int(text[len(PROGRESS) + 4:-4]) for text in progress]
        check(numbers == sorted(numbers) and len(set(numbers)) == len(numbers),
              "each progress text told is newer than the one before",
              str(numbers))
    finally:
        program.kill()
        program.wait()
        bus.terminate()
        bus.wait()


main()
sys.exit(1 if failures else 0)
