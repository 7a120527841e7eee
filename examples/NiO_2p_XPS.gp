# gnuplot examples/NiO_2p_XPS.gp   (after: build/korvan examples/NiO_2p_XPS.lua)
set terminal pngcairo size 800,500
set output "NiO_2p_XPS.png"
set xlabel "binding energy (eV)"
set ylabel "intensity (arb. units)"
set xrange [*:*] reverse
set title "NiO 2p XPS: main lines and charge-transfer satellites"
plot "NiO_2p_XPS.dat" using 1:2 with lines title "2p"
