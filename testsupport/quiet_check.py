#!/usr/bin/env python3
"""Runs a test program (a window test that merges and renders from the GUI) and fails when it
prints anything but the lines the program and its libraries always print: the progress records
the progress dialog echoes, and the fixed trace lines of the imaging libraries. Every other trace
line belongs behind a debug switch, off by default.

usage: quiet_check.py PROGRAM [ARG...]   (the program's exit status is kept)"""
import re
import subprocess
import sys

ALWAYS = [
    # The test framework's own lines.
    r"\[.*", r"Running main\(\) from .*", r"Note: Google Test filter = .*", r"Google Test trace:",
    r".*_xtest\.cpp:\d+: .*", r"",
    # The progress dialog echoes every record it draws: message, progress "/" total.
    r".* ?\d+/\d+",
    # Slice plans of the work divider, the tower blur's kernel, the finishing touch's passes.
    r"START=\d+ END=\d+ perThread=\d+", r"----> \d+: \d+ - \d+",
    r"vl_downtower bps: .*", r"(-?\d+\.\d+  )+",
    r"post_adj(_orig)? .*", r"get_hsl .*",
    # Exposure fusion, the deghosting collapse, the feature alignment, realistic fusion levels.
    r"vl_fusion: .*", r"-- deghost\d* - .*", r"rt_align: -?\d+  from \d+ x \d+  to  \d+ x \d+",
    r"-?\d+  -?\d+ rejete - resolution impossible", r"fusion_precalculate for I=.*",
    r"Correction CA channel: .*", r"(In profile auth for)+.*", r"bm=-?\d+,bf=-?\d+,spp=\d+",
    # Failure messages of the writers (the test saves into a folder that refuses it).
    r"Could not open for writing file: .*",
]
pattern = re.compile("|".join("(?:%s)" % p for p in ALWAYS))

run = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
extra = []
# The tower blur writes its kernel number by number: another thread's line may come between.
kernel = re.compile(r"^(?:-?\d+\.\d+  )+")
for stream in (run.stdout, run.stderr):
    for line in stream.decode("utf-8", "replace").splitlines():
        if not pattern.fullmatch(kernel.sub("", line)):
            extra.append(line)
sys.stdout.write(run.stdout.decode("utf-8", "replace")[-4000:])
if run.returncode != 0:
    sys.stderr.write(run.stderr.decode("utf-8", "replace")[-8000:])
    print("quiet_check: the test program failed (%d)" % run.returncode)
    sys.exit(1)
if extra:
    print("quiet_check: %d line(s) printed that nothing asks for:" % len(extra))
    for line in extra[:40]:
        print("  " + line)
    sys.exit(1)
print("quiet_check: only the fixed lines were printed")
