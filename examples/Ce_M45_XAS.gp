# gnuplot examples/Ce_M45_XAS.gp   (after: build/korvan examples/Ce_M45_XAS.lua, in the same directory)
# Columns of Ce_M45_XAS.dat: energy, isotropic XAS, XAS with the interactions off (jj limit).
set terminal pngcairo size 800,500
set output "Ce_M45_XAS.png"
set xlabel "E_final - E0 without the 3d binding energy (eV)"
set ylabel "absorption (arb. units)"
set title "Ce3+ M4,5 XAS: 3d10 4f1 -> 3d9 4f2"
plot "Ce_M45_XAS.dat" using 1:2 with lines title "multiplet", \
     "" using 1:3 with lines title "interactions off (jj limit)"
