#!/usr/bin/env bash
# Generates the example IVR's prompts into examples/prompts/ as 8 kHz A-law WAV files:
# the number-reading prompts in Mandarin (espeak-ng's pinyin voice) and the menu prompts in
# English. Needs espeak-ng and sox (scripts/install-deps.sh installs both). Prompts that
# exist already are kept, so running it again costs nothing.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p prompts

make_prompt() {  # name voice text
  local out="prompts/$1.wav"
  [ -s "$out" ] && return 0
  local tmp
  tmp=$(mktemp --suffix=.wav)
  espeak-ng -v "$2" -s 150 -w "$tmp" "$3"
  sox -q "$tmp" -r 8000 -c 1 -e a-law "$out"
  rm -f "$tmp"
}

if ! command -v espeak-ng >/dev/null || ! command -v sox >/dev/null; then
  echo "make-prompts: espeak-ng and sox are needed for the example's prompts" >&2
  exit 0
fi

# Digits and units of number reading, by their prompt names.
while read -r name pinyin; do
  make_prompt "$name" cmn-latn-pinyin "$pinyin"
done <<'LIST'
0 ling2
1 yi1
2 er4
3 san1
4 si4
5 wu3
6 liu4
7 qi1
8 ba1
9 jiu3
shi shi2
bai bai3
qian qian1
wan wan4
yyi yi4
yuan yuan2
dian dian3
jiao jiao3
fen fen1
li li2
nian nian2
yue yue4
ri ri4
xiaoshi xiao3shi2
miao miao3
LIST

make_prompt welcome en-us "Welcome to the Windrelle example line."
make_prompt menu en-us "For your balance, press 1. For the time, press 2. To end the call, press the hash key."
make_prompt balance en-us "Your balance is"
make_prompt time en-us "The time is"
make_prompt bye en-us "Thank you for calling. Goodbye."
make_prompt timeout en-us "We did not hear your choice."
