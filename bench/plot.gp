# Draws bench/ladder.png from the figures bench/run.sh leaves in
# bench/data/results.tsv:  gnuplot bench/plot.gp
set terminal pngcairo size 800,560 font ",11"
set output "bench/ladder.png"
set datafile separator "\t"
set logscale xy
set xrange [500:20000000]
set key top left
set grid
set xlabel "rectangles k"
set ylabel "wall time (s), median"
set format x "10^{%L}"
set title "overlaps against its reader alone"
plot "bench/data/results.tsv" using (strcol(1) eq "dense" ? $2 : NaN):3 skip 1 with linespoints lw 2 title "overlaps, dense", \
     "" using (strcol(1) eq "sparse" ? $2 : NaN):3 skip 1 with linespoints lw 2 title "overlaps, sparse", \
     "" using (strcol(1) eq "dense" ? $2 : NaN):4 skip 1 with linespoints dt 2 title "reader alone, dense", \
     "" using (strcol(1) eq "sparse" ? $2 : NaN):4 skip 1 with linespoints dt 2 title "reader alone, sparse"
