"""What a screen reader learns of the window through AT-SPI.

Run by screen_reader_test.sh inside a D-Bus session on an X display:
    screen_reader_test.py PATH/TO/segjoin FOLDER
FOLDER holds segments 1 to 3 of the default prefix. Checks that the window
is a frame named segjoin, though untitled, and that a job's every status
text reaches the reader once, as the status field's new description, while
the focus stays on Start. Qt 6.4 gives AT-SPI no object attributes, so the
field cannot carry a "live" one; the description events are what readers
get. Prints one line per check; exits 1 on a failure.
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

COMPLETED = "处理完成"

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
        start_number = field("序号起始")
        start = find(window, lambda accessible:
                     accessible.getRole() == pyatspi.ROLE_PUSH_BUTTON)
        if None in (status, start_number, start):
            check(False, "the fields and Start are found")
            return
        start_number.queryEditableText().insertText(0, "1", 1)
        check(start_number.queryText().getText(0, -1) == "1",
              "the start number typed in")

        # The event names the field; its description, read as the event
        # arrives, may be a later text already, as a reader would find it.
        told = []

        def on_description(event):
            if event.source == status:
                told.append(event.source.description)
            if len(told) == 4:
                pyatspi.Registry.stop()
        pyatspi.Registry.registerEventListener(
            on_description, "object:property-change:accessible-description")
        GLib.timeout_add(200, lambda: start.queryAction().doAction(0) and False)
        GLib.timeout_add(20000, pyatspi.Registry.stop)
        pyatspi.Registry.start()
        # Segments 1 to 3, then the end.
        check(len(told) == 4 and told[-1] == COMPLETED,
              "each of the 4 status texts is told once, the last one last",
              " | ".join(told))
        # No more than one event a text: none comes later.
        GLib.timeout_add(500, pyatspi.Registry.stop)
        pyatspi.Registry.start()
        check(len(told) == 4, "and no other", " | ".join(told))
        check(start.getState().contains(pyatspi.STATE_FOCUSED),
              "while the focus stays on Start")
    finally:
        program.kill()
        program.wait()
        bus.terminate()
        bus.wait()


main()
sys.exit(1 if failures else 0)
