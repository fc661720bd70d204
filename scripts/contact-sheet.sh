#!/usr/bin/env bash
# Puts every picture of the program, as built, on one sheet: each at its own size and
# enlarged four times without smoothing, so its pixels can be judged, and the application
# icon in the sizes installed for desktops. Needs ImageMagick (montage).
#   scripts/contact-sheet.sh [BUILD_DIR] [OUTPUT]   (default: build, docs/pictures.png)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
output=${2:-docs/pictures.png}
images=$build_dir/res/images

cmake --build "$build_dir" --target tess_images tess_app_icons >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tiles=()
for png in "$images"/icon*.png "$images"/bitmap*.png; do
  name=$(basename "$png" .png)
  size=$(identify -format '%w' "$png")
  convert "$png" -filter point -resize 400% -background white -flatten \
    -gravity center -extent 200x200 -gravity south -splice 0x18 \
    -font DejaVu-Sans -pointsize 14 -annotate +0+2 "$name ${size}px" "$work/$name.png"
  tiles+=("$work/$name.png")
done
montage "${tiles[@]}" -tile 6x -geometry +6+6 -background white "$work/pictures.png"

icons=()
for size in 16 22 24 32 48 64 128 256; do
  icons+=("$images/hicolor/${size}x${size}/apps/tessaline.png")
done
montage "${icons[@]}" -tile x1 -geometry +10+10 -gravity south -background '#dde3ea' "$work/icons.png"
convert "$work/pictures.png" "$work/icons.png" -background white -gravity center -append "$output"
echo "$output"
