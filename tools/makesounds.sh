#!/usr/bin/env bash
# Copies the sample content's sounds from the Debian package
# sound-theme-freedesktop (its .oga files are Ogg Vorbis) into assets/audio
# as .ogg, with the package's copyright file beside them. Running it again
# changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
theme=/usr/share/sounds/freedesktop/stereo
if [ ! -d "$theme" ]; then
  echo "$theme is missing: run tools/deps.sh (sound-theme-freedesktop)" >&2
  exit 1
fi
# target name (under assets/audio) and the theme's sound it is made from
pairs=(
  music/music_main:phone-incoming-call
  sfx/dialog_slide:window-attention
  sfx/button_rollover:audio-volume-change
  sfx/button_rollover_music:audio-volume-change
  sfx/button_rollover_vox:audio-volume-change
  sfx/sfx_typing_01:message
  sfx/sfx_typing_02:message
  sfx/sfx_typing_03:message
  sfx/sfx_typing_04:message
  sfx/drop_item:device-added
  sfx/award:complete
  sfx/clicksound_ground_valid:audio-volume-change
  sfx/clicksound_ground_invalid:dialog-warning
  sfx/inv_rollover:message-new-instant
)
for pair in "${pairs[@]}"; do
  target=assets/audio/${pair%%:*}.ogg
  mkdir -p "$(dirname "$target")"
  cp "$theme/${pair##*:}.oga" "$target"
done
cp /usr/share/doc/sound-theme-freedesktop/copyright assets/audio/COPYING.sound-theme-freedesktop.txt
