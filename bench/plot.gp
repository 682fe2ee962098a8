# Draws bench/ladder.png from the figures bench/run.sh leaves in
# bench/data/results.tsv, one panel per shape:  gnuplot bench/plot.gp
# Other files:  gnuplot -e 'tsv="bench/data/wide-1e8.tsv"; png="/tmp/wide.png"' bench/plot.gp
# The CPU count comes from the file's first line, as bench/run.sh writes it,
# or from the command line:  gnuplot -e 'cpus=16' bench/plot.gp
if (!exists("tsv")) tsv = "bench/data/results.tsv"
if (!exists("png")) png = "bench/ladder.png"
if (!exists("cpus")) cpus = system("awk 'NR == 1 && /^# [0-9]+ CPUs/ { print $2 }' " . tsv)
cpus = "" . cpus
all = (cpus eq "") ? "all CPUs" : cpus . " CPUs"
set terminal pngcairo size 1400,760 font ",10"
set output png
set datafile separator "\t"
set logscale xy
set xrange [50000:200000000]
set grid
set format x "10^{%L}"
set key top left font ",8"
set multiplot layout 2,4 title "wall time (s, median) against rectangles k; overlaps on " . all . ", on 1 CPU and through a pipe"
# Each series' rows together, in k order, so that its points join.
file = "< grep -v -e '^shape' -e '^#' " . tsv . " | sort -t '\t' -k1,1 -k3,3 -k2,2n"
is(shape, program) = (strcol(1) eq shape && strcol(3) eq program)
# The shapes the file has, in this order; a panel with no points would stop
# the plot.
shapes = ""
do for [shape in "dense sparse negative wide clustered points bars nested"] {
    if (system("cut -f1 " . tsv . " | grep -cx " . shape) > 0) { shapes = shapes . " " . shape }
}
do for [shape in shapes] {
    set title shape
    plot file using (is(shape, "overlaps") ? $2 : NaN):4 with linespoints lw 2 pt 7 title "overlaps, " . all, \
         "" using (is(shape, "overlaps_1cpu") ? $2 : NaN):4 with linespoints lw 2 pt 5 title "overlaps, 1 CPU", \
         "" using (is(shape, "overlaps_pipe") ? $2 : NaN):4 with linespoints pt 6 title "overlaps, pipe", \
         "" using (is(shape, "read_only") ? $2 : NaN):4 with linespoints dt 2 title "its reader", \
         "" using (is(shape, "plain_reader") ? $2 : NaN):4 with linespoints dt 3 lc "black" title "yardstick", \
         "" using (is(shape, "peer_cgal") ? $2 : NaN):4 with linespoints title "CGAL", \
         "" using (is(shape, "peer_rtree") ? $2 : NaN):4 with linespoints title "R-tree"
}
unset multiplot
