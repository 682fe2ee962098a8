# Draws bench/ladder.png from the figures bench/run.sh leaves in
# bench/data/results.tsv, one panel per shape:  gnuplot bench/plot.gp
set terminal pngcairo size 1400,760 font ",10"
set output "bench/ladder.png"
set datafile separator "\t"
set logscale xy
set xrange [50000:200000000]
set grid
set format x "10^{%L}"
set key top left font ",8"
set multiplot layout 2,4 title "wall time (s, median) against rectangles k"
# Each series' rows together, in k order, so that its points join.
file = "< grep -v '^shape' bench/data/results.tsv | sort -t '\t' -k1,1 -k3,3 -k2,2n"
is(shape, program) = (strcol(1) eq shape && strcol(3) eq program)
do for [shape in "dense sparse negative wide clustered points bars nested"] {
    set title shape
    plot file using (is(shape, "overlaps") ? $2 : NaN):4 with linespoints lw 2 pt 7 title "overlaps", \
         "" using (is(shape, "read_only") ? $2 : NaN):4 with linespoints dt 2 title "its reader", \
         "" using (is(shape, "plain_reader") ? $2 : NaN):4 with linespoints dt 3 lc "black" title "yardstick", \
         "" using (is(shape, "peer_cgal") ? $2 : NaN):4 with linespoints title "CGAL", \
         "" using (is(shape, "peer_rtree") ? $2 : NaN):4 with linespoints title "R-tree"
}
unset multiplot
