#!/usr/bin/env bash
# Draws the menu icons at the usual hicolor sizes from segjoin.svg. Run by
# hand after changing the drawing; the PNG files are committed, so that a
# build needs no drawing tools and always packs the same bytes.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" segjoin.svg \
    >"segjoin-$size.png"
done
