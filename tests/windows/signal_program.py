#!/usr/bin/env python3
"""Sends a Unix signal to the one Wine process whose command line holds a
marker (the unique test folder) and a program name; Wine turns SIGINT into
Ctrl+C for the program's console handlers.

Usage: signal_program.py MARKER PROGRAM SIGNAL RESULT_FILE
RESULT_FILE receives the number of matching processes (the signal is sent
only when exactly one matches)."""
import os
import signal
import sys

marker, program, name, result = sys.argv[1:5]
hits = []
for entry in os.listdir("/proc"):
    if not entry.isdigit() or int(entry) == os.getpid():
        continue
    try:
        with open(f"/proc/{entry}/cmdline", "rb") as f:
            command = f.read()
    except OSError:
        continue
    if marker.encode() in command and program.encode() in command:
        hits.append(int(entry))
if len(hits) == 1:
    os.kill(hits[0], getattr(signal, "SIG" + name))
with open(result + ".tmp", "w") as f:
    f.write(str(len(hits)))
os.rename(result + ".tmp", result)
