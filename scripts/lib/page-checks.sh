# Shared by the scripts that drive the installer's real window under Xvfb and check its pages.
# Source it; it defines functions only.

# Every call to the X server is bounded: a connection the server never answers must fail the
# step that made it, not hold the script past every deadline.
xdotool() { timeout -k 2 10 xdotool "$@"; }
import() { timeout -k 2 20 import "$@"; }

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails when the
# time is up.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# has_text IMAGE X Y WIDTH HEIGHT: whether something is drawn in the region (its pixels are
# not all one shade), which is how the pages' texts are told apart from an empty page.
has_text() {
  local deviation
  deviation=$(convert "$1" -crop "$4x$5+$2+$3" +repage -colorspace gray -format '%[fx:standard_deviation]' info:)
  awk -v d="$deviation" 'BEGIN { exit !(d > 0.02) }'
}

# capture_page FILE IMPORT_ARGUMENTS...: `import IMPORT_ARGUMENTS FILE` again and again until
# two captures in a row agree, so the page has finished drawing; then checks that it is the
# installer's 640x480. Prints why and fails otherwise.
capture_page() {
  local file=$1; shift
  local deadline=$((SECONDS + 15))
  import "$@" "$file"
  while :; do
    import "$@" "$file.next.png"
    [ "$(compare -metric AE "$file" "$file.next.png" null: 2>&1)" = 0 ] && break
    mv "$file.next.png" "$file"
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "$(basename "$file"): the page never stopped changing"
      return 1
    fi
  done
  rm -f "$file.next.png"
  local size
  size=$(identify -format '%wx%h' "$file")
  if [ "$size" != 640x480 ]; then
    echo "$(basename "$file"): the window is $size, not 640x480"
    return 1
  fi
}
