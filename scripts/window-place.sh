# Where an X window of colorprobe lies and where its own frame is in it
# (sourced, not run; needs xwininfo and xprop):
#
#   window_place WINDOW   prints twelve numbers, all on the screen:
#                         the outer rectangle (left top width height, with the
#                         window manager's frame where it drew one), the
#                         client area's and the close box's (the same four
#                         each); fails, saying why on stderr, when the window
#                         is gone or does not say where its frame is
#
# The window draws its own frame and says where it is in _COLORPROBE_FRAME;
# the window manager's frame, if any, comes from _NET_FRAME_EXTENTS.
window_place() {
  local window=$1 x y w h fl fr ft fb own
  read -r x y w h < <(xwininfo -id "$window" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF }
    /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF }
    END { if (h != "") print x, y, w, h }') || true
  [[ -n ${h:-} ]] || { echo "the window $window is gone" >&2; return 1; }
  read -r fl fr ft fb < <(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | tr -d ',' |
    awk '/=/ { print $3, $4, $5, $6; next } { print 0, 0, 0, 0 }')
  own=$(xprop -id "$window" _COLORPROBE_FRAME 2>/dev/null | tr -d ',' | awk -F' = ' '/=/ { print $2 }')
  read -r -a own <<<"$own"
  [[ ${#own[@]} -eq 8 ]] ||
    { echo "the window $window does not say where its frame is (_COLORPROBE_FRAME)" >&2; return 1; }
  echo $((x - fl)) $((y - ft)) $((w + fl + fr)) $((h + ft + fb)) \
    $((x + own[0])) $((y + own[2])) $((w - own[0] - own[1])) $((h - own[2] - own[3])) \
    $((x + w - own[4])) $((y + own[5])) "${own[6]}" "${own[7]}"
}
