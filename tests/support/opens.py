#!/usr/bin/env python3
"""Waits until a file has been opened N times (by anyone), at most LIMIT s.

A tracker reads its settings file before every sample, so the opens of it
count the samples it has taken: a test that must see that nothing happens
over a few samples waits on them instead of on a fixed span of time.
Exits 0 after N opens from the moment the watch is in place, 1 when LIMIT
passes first.

Usage: opens.py FILE N LIMIT
"""
import ctypes
import os
import select
import struct
import sys
import time

IN_OPEN = 0x00000020
IN_CLOEXEC = 0o2000000


def main():
    path, wanted, limit = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(IN_CLOEXEC)
    if fd < 0:
        sys.exit("opens.py: inotify_init1: " + os.strerror(ctypes.get_errno()))
    if libc.inotify_add_watch(fd, os.fsencode(path), IN_OPEN) < 0:
        sys.exit("opens.py: cannot watch %s: %s" % (path, os.strerror(ctypes.get_errno())))
    seen = 0
    end = time.monotonic() + limit
    while seen < wanted:
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            print("opens.py: %s opened %d of %d times within %g s" % (path, seen, wanted, limit), file=sys.stderr)
            sys.exit(1)
        data = os.read(fd, 4096)
        offset = 0
        while offset < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, offset)
            offset += 16 + length
            if mask & IN_OPEN:
                seen += 1
    sys.exit(0)


if __name__ == "__main__":
    main()
