# gnuplot examples/NiO_L23_XAS_cluster.gp   (after: build/korvan examples/NiO_L23_XAS_cluster.lua)
set terminal pngcairo size 800,500
set output "NiO_L23_XAS_cluster.png"
set xlabel "photon energy (eV)"
set ylabel "absorption (arb. units)"
set title "NiO L2,3 XAS, charge-transfer cluster"
plot "NiO_L23_XAS_cluster.dat" using 1:2 with lines title "isotropic"
