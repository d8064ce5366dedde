#!/usr/bin/env bash
# Draws a soak's samples.csv as a PNG: the viewer's and the recorder's
# resident memory, open descriptors, threads and CPU over time.
#   bench/soak/plot.sh samples.csv samples.png
set -euo pipefail
csv=$1 png=$2
command -v gnuplot >/dev/null || { echo "plot: gnuplot is missing (scripts/bootstrap installs gnuplot-nox)" >&2; exit 1; }
gnuplot <<GP
set datafile separator ","
set datafile missing ""
set terminal pngcairo size 1400,1000 font "DejaVu Sans,10"
set output "$png"
set multiplot layout 2,2 title "Soak: viewer and recorder every 10 s"
set key top left
set grid
set xlabel "minutes"
set title "resident memory (MB)"
plot "$csv" using (\$1/60):(\$2/1024) skip 1 with lines lw 2 title "viewer", \
     "" using (\$1/60):(\$6/1024) skip 1 with lines lw 2 title "recorder"
set title "open descriptors"
plot "$csv" using (\$1/60):3 skip 1 with lines lw 2 title "viewer", \
     "" using (\$1/60):7 skip 1 with lines lw 2 title "recorder"
set title "threads"
plot "$csv" using (\$1/60):4 skip 1 with lines lw 2 title "viewer", \
     "" using (\$1/60):8 skip 1 with lines lw 2 title "recorder"
set title "CPU (% of one core)"
plot "$csv" using (\$1/60):5 skip 1 with lines lw 2 title "viewer", \
     "" using (\$1/60):9 skip 1 with lines lw 2 title "recorder"
unset multiplot
GP
