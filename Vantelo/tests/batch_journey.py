#!/usr/bin/python3
"""A photographer's journey through the installed program, driven from outside through the
accessibility bus (dogtail): File, Batch Processing opens the batch window; the main window is
closed (the program stays for the batch window); a folder of two rendered brackets is chosen,
sets of three, Dozevev Urudiruz and Natural fusion; Run with the real command-line program; the
log is read; Cancel closes the window and the program ends. Screenshots go to the artifacts
folder; the results are checked with ImageMagick.

Run on a private X server inside a D-Bus session:
  with-xvfb env -u NO_AT_BRIDGE dbus-run-session -- /usr/bin/python3 batch_journey.py \
      BUILD_DIR MAKE_BENCH_SET HDR_FOLDER ARTIFACTS
Exit status 77 when dogtail is not installed (the test is skipped then)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
SCHEMA = "apps.vantelo"


def main():
    build, render, hdr, artifacts = sys.argv[1:5]
    os.makedirs(artifacts, exist_ok=True)
    # Accessibility on for the toolkit (the settings are the private server's scratch keyfile).
    subprocess.run(["gsettings", "set", "org.gnome.desktop.interface", "toolkit-accessibility", "true"],
                   check=False)
    try:
        from dogtail import config, tree
    except ImportError:
        print("dogtail is not installed (python3-dogtail)")
        return SKIP
    config.searchCutoffCount = 40
    config.logDebugToFile = False

    work = tempfile.mkdtemp(prefix="vl-journey-")
    try:
        return journey(work, build, render, hdr, artifacts, tree)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def shot(artifacts, name):
    subprocess.run(["import", "-window", "root", os.path.join(artifacts, name + ".png")], check=False)


def menu(window, item, screenshot=None):
    """File, then item, chosen through the accessibility actions (another window may lie over
    the menu bar: there is no window manager to raise this one)."""
    window.child(name="File", roleName="menu").doActionNamed("click")
    node = window.child(name=item, roleName="menu item")
    wait(item, lambda: node.showing)
    if screenshot:
        screenshot()
    node.doActionNamed("click")


def limit():
    """The tests' one long limit for an event (testsupport/testwait.h): two minutes, times
    VANTELO_TEST_TIME_SCALE when set. It turns a hang into a failure and measures nothing."""
    try:
        scale = float(os.environ.get("VANTELO_TEST_TIME_SCALE", "1"))
    except ValueError:
        scale = 1.0
    return 120.0 * (scale if 0 < scale < 1000 else 1.0)


def wait(what, pred):
    end = time.time() + limit()
    while time.time() < end:
        try:
            if pred():
                return
        except Exception:  # a node may go while it is read
            pass
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def wait_while_moving(what, pred, progress):
    """As wait(), but the limit starts again whenever progress() changes."""
    end = time.time() + limit()
    last = None
    while time.time() < end:
        try:
            if pred():
                return
            now = progress()
            if now != last:
                last = now
                end = time.time() + limit()
        except Exception:  # a node may go while it is read
            pass
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def journey(work, build, render, hdr, artifacts, tree):
    prefix = os.path.join(work, "prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    program = os.path.join(prefix, "bin", "vantelo")
    assert os.access(os.path.join(prefix, "bin", "vantelo-cli"), os.X_OK)

    # Two brackets of three 480x320 JPEGs with their exposure times.
    photos = os.path.join(work, "My Photos")
    os.makedirs(photos)
    n = 1
    for name in ("polyhaven/st_fagans_interior_1k.hdr", "polyhaven/venice_sunset_1k.hdr"):
        out = os.path.join(work, "render%d" % n)
        subprocess.run([render, os.path.join(hdr, name), out, "480x320"], check=True, stdout=subprocess.DEVNULL)
        for ev in ("exp01_ev-2", "exp02_ev+0", "exp03_ev+2"):
            os.rename(os.path.join(out, ev + ".jpg"), os.path.join(photos, "IMG_%d.jpg" % n))
            n += 1

    # The folder chooser opens where the last folder was picked: beside the photos' folder.
    schemas = os.path.join(prefix, "share", "vantelo", "schemas")
    subprocess.run(["gsettings", "--schemadir", schemas, "set", SCHEMA, "batch-last-opened-dir", work],
                   check=True)
    proc = subprocess.Popen([program])
    try:
        wait("the application on the bus", lambda: "vantelo" in [a.name for a in tree.root.applications()])
        app = tree.root.application("vantelo")
        main_window = app.child(name="Vantelo for Linux", roleName="frame")
        menu(main_window, "Batch Processing...", lambda: shot(artifacts, "journey-0-menu"))
        wait("the batch window", lambda: app.child(name="Batch Processing", roleName="frame", retry=False))
        frame = app.child(name="Batch Processing", roleName="frame")
        shot(artifacts, "journey-1-opened")
        # The main window goes; the program stays while the batch window is open.
        menu(main_window, "Close")
        wait("the main window closed", lambda: not [w for w in app.children if w.roleName == "frame"
                                                      and w.name == "Vantelo for Linux"])
        assert proc.poll() is None, "the program ended with a batch window open"

        # Source: a folder, picked in the chooser by typing its path.
        frame.child(name="Folder", roleName="radio button").click()
        frame.child(name="Select Folder...", roleName="push button").click()
        wait("the folder chooser", lambda: app.child(roleName="file chooser", retry=False) is not None)
        chooser = app.child(roleName="file chooser")
        wait("the photos' folder in the chooser",
             lambda: chooser.child(name="My Photos", roleName="table cell", retry=False) is not None)
        # (The program serves the accessibility requests in order: the Open below comes after
        # this click's selection.)
        chooser.child(name="My Photos", roleName="table cell").click()
        shot(artifacts, "journey-2-chooser")
        chooser.child(name="Open", roleName="push button").click()
        wait("the six photos listed",
             lambda: len(frame.findChildren(lambda x: x.roleName == "table cell" and
                                            x.name.startswith("IMG_"))) == 6)

        # Sets of three; Dozevev Urudiruz and Natural fusion only; JPEG.
        combo = frame.child(name="2", roleName="combo box")
        combo.click()
        wait("the set sizes", lambda: app.child(name="3", roleName="menu item", retry=False) is not None)
        app.child(name="3", roleName="menu item").click()
        wait("sets of three", lambda: any("merge 3 files" in (label.name or "") for label in
                                          frame.findChildren(lambda x: x.roleName == "label")))
        for box, wanted in (("Dozevev Urudiruz", True), ("Exposure Fusion", True), ("Vedu Veduvivodu", False),
                            ("Vavovave Vavidavod", False), ("Revi Ruzavivu", False),
                            ("Align the photos of each set", False), ("Remove ghosts, strength:", False),
                            ("Do not keep the HDR image", False)):
            node = frame.child(name=box, roleName="check box")
            if node.checked != wanted:
                node.click()
            wait(box, lambda: node.checked == wanted)
        shot(artifacts, "journey-3-ready")

        frame.child(name="Run", roleName="push button").click()
        log = [t for t in frame.findChildren(lambda x: x.roleName == "text") if "Batch" not in (t.name or "")]
        # A real run of two sets: on a busy machine under the sanitizer it takes longer than the
        # limit, so the limit runs from the last new line of the log (a hang, not a slow run).
        wait_while_moving("the end of the run",
                          lambda: any("Batch processing finished." in (t.text or "") for t in log),
                          lambda: tuple(t.text or "" for t in log))
        shot(artifacts, "journey-4-done")
        text = next(t.text for t in log if "Batch processing finished." in (t.text or ""))
        for first in ("IMG_1.jpg", "IMG_4.jpg"):
            assert "Merging the 3 photos of the set starting with %s to HDR" % first in text, text
        assert "Processing with Dozevev Urudiruz ..." in text, text
        assert "Processing with Fusion/Natural ..." in text, text

        results = os.path.join(photos, "Results01")
        names = sorted(os.listdir(results))
        jpgs = [x for x in names if x.endswith(".jpg")]
        hdrs = [x for x in names if x.endswith(".hdr")]
        assert len(jpgs) == 4 and len(hdrs) == 2, names
        assert jpgs[0].startswith("Set01") and jpgs[3].startswith("Set02"), names
        for j in jpgs:
            size = subprocess.run(["identify", "-format", "%w %h %z", os.path.join(results, j)],
                                  check=True, capture_output=True, text=True).stdout
            assert size == "480 320 8", (j, size)

        # Cancel closes the window; the program ends with it.
        frame.child(name="Cancel", roleName="push button").click()
        assert proc.wait(timeout=limit()) == 0
        print("journey done: %d results in %s" % (len(names), results))
        return 0
    finally:
        if proc.poll() is None:
            proc.terminate()
            proc.wait(timeout=limit())


if __name__ == "__main__":
    sys.exit(main())
