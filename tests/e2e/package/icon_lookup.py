"""Looks an icon up the way the icon theme rules do: in each folder the theme's
index.theme declares, at its nominal size (scalable ones for SVG). Passes when
every fixed size found is a PNG of exactly that size and a scalable one exists.
Usage: icon_lookup.py INDEX_THEME THEME_DIR ICON_NAME"""
import configparser
import os
import struct
import sys

index, theme_dir, name = sys.argv[1:4]
theme = configparser.ConfigParser(interpolation=None, strict=False)
theme.read(index)
found_png, found_svg = [], False
for folder in theme["Icon Theme"]["Directories"].split(","):
    if folder not in theme:
        continue
    section = theme[folder]
    size = int(section["Size"])
    kind = section.get("Type", "Threshold")
    for ext in ("png", "svg"):
        path = os.path.join(theme_dir, folder, name + "." + ext)
        if not os.path.exists(path):
            continue
        if ext == "svg":
            assert kind == "Scalable", (path, kind)
            found_svg = True
            continue
        with open(path, "rb") as f:
            head = f.read(24)
        assert head[:8] == b"\x89PNG\r\n\x1a\n", path
        width, height = struct.unpack(">II", head[16:24])
        assert (width, height) == (size, size), (path, width, height)
        found_png.append(size)
print("icon sizes:", sorted(found_png), "scalable:", found_svg)
assert found_svg and len(found_png) >= 4, "too few sizes"
