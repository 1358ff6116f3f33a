#!/usr/bin/env bash
# Redraws the program's icons: a gold shield with a dark keyhole on a dark rounded square.
# The committed files are this script's output; run it again only to change the picture.
set -euo pipefail
cd "$(dirname "$0")"
draw() {  # size out
  local s=$1 r
  r=$(( s / 5 ))
  convert -size "${s}x${s}" xc:none \
    -fill '#141a24' -draw "roundrectangle 0,0 $((s-1)),$((s-1)) $r,$r" \
    -fill '#e3b341' -draw "polygon $((s/2)),$((s*3/20)) $((s*17/20)),$((s*3/10)) $((s*4/5)),$((s*11/20)) $((s/2)),$((s*17/20)) $((s/5)),$((s*11/20)) $((s*3/20)),$((s*3/10))" \
    -fill '#141a24' -draw "circle $((s/2)),$((s*9/20)) $((s/2)),$((s*9/20 + s/10))" \
    -draw "rectangle $((s/2 - s/25)),$((s*9/20)) $((s/2 + s/25)),$((s*13/20))" \
    -define png:color-type=6 "PNG32:$2"
}
draw 32 32x32.png
draw 128 128x128.png
tmp=$(mktemp -d)
for s in 16 32 48 64 128 256; do draw "$s" "$tmp/$s.png"; done
# Every pixel of the 16 x 16 image opaque: it becomes the default window icon and the tray image.
convert "$tmp/16.png" -background '#141a24' -alpha remove -alpha on "PNG32:$tmp/16.png"
convert "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" "$tmp/128.png" "$tmp/256.png" icon.ico
rm -rf "$tmp"
