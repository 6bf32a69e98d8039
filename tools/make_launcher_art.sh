#!/bin/sh
# Makes the launcher's picture: glass spires in a hollow under a dusk sky, drawn with ImageMagick's
# own primitives (no source images). Usage: make_launcher_art.sh OUTPUT.png
set -eu
out="$1"
convert \
  \( xc:'#0a0f26' xc:'#251a3e' xc:'#4a2c4e' xc:'#c0683f' -append -filter Triangle -resize 960x540! \) \
  \( -size 400x400 radial-gradient:'rgba(250,200,130,0.85)-rgba(250,200,130,0)' -resize 600x300! \) -geometry +340+180 -composite \
  -fill '#2a1c34' -draw "polygon 0,400 90,330 170,370 260,300 350,360 430,320 520,380 610,310 700,350 790,290 880,340 960,310 960,540 0,540" \
  -fill '#1a1224' -draw "polygon 0,450 120,400 200,430 300,380 420,440 540,395 650,445 760,400 860,430 960,405 960,540 0,540" \
  -fill '#5f9fb4' -draw "polygon 600,470 622,300 644,470" -draw "polygon 650,470 668,350 686,470" -draw "polygon 560,470 575,380 590,470" \
  -fill '#a8e0ea' -draw "polygon 622,300 630,470 644,470" -draw "polygon 668,350 674,470 686,470" -draw "polygon 575,380 580,470 590,470" \
  -fill '#0d0a14' -draw "polygon 0,490 160,470 320,495 480,475 640,498 800,478 960,492 960,540 0,540" \
  -blur 0x1 -depth 8 -define png:compression-level=9 -strip "$out"
