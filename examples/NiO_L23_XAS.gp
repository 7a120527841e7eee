# gnuplot examples/NiO_L23_XAS.gp   (after: build/korvan examples/NiO_L23_XAS.lua, in the same directory)
# The table written by Spectra's Print: five header lines, then energy, Re, Im per point.
set terminal pngcairo size 800,500
set output "NiO_L23_XAS.png"
set xlabel "energy above the ground state (eV)"
set ylabel "absorption (arb. units)"
set title "Ni2+ L2,3 XAS, ionic model in Oh"
plot "NiO_L23_XAS.dat" every ::5 using 1:3 with lines title "isotropic"
